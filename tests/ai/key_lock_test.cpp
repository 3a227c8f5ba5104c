/*
 * Checks the steps by which the assistant's state locks, unlocks and forgets an API key, over the
 * encrypted credentials file. Locking saves the typed key; a new state then starts locked with an
 * empty key field, and only unlocking with the password fills it. Whether the state is locked
 * depends on the selected provider having an entry in the file, so it changes with the provider.
 * Each step reports through a notice or an error.
 */
#include "ai/key_lock.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "ai/credentials.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

class KeyLockTest : public ::testing::Test {
protected:
    testing::TempDir dir_;
    // The path is optional because a system may offer no config folder; passing nullopt stands for
    // that.
    std::optional<fs::path> file_ = dir_.path() / "Narvo" / "ai_credentials.json";
    AiAssistantState state_;
};

TEST_F(KeyLockTest, LockUnlockAndForgetReportEachStep) {
    state_.provider = AiProvider::ChatGpt;
    state_.api_key_input = "sk-typed";
    // The trailing space makes the two passwords differ: they are compared as typed, without
    // trimming.
    lock_api_key(state_, "pass1", "pass1 ", file_);
    EXPECT_EQ(state_.api_key_error, "Passwords do not match!");
    EXPECT_FALSE(state_.api_key_locked);
    lock_api_key(state_, "pass1", "pass1", std::nullopt);
    EXPECT_EQ(state_.api_key_error, "Failed to save payload: Unsupported OS config path");
    lock_api_key(state_, "pass1", "pass1", file_);
    EXPECT_EQ(state_.api_key_notice, "API Key securely saved and locked!");
    EXPECT_FALSE(state_.api_key_error.has_value());
    EXPECT_TRUE(state_.api_key_locked);

    // A second state plays the next program start, sharing nothing with the first but the file.
    AiAssistantState next;
    take_startup_ai_settings(next, SavedAiSettings{AiProvider::ChatGpt, "https://x/", "m", true, 5, false}, file_);
    EXPECT_TRUE(next.api_key_locked);
    EXPECT_EQ(next.saved_settings(), (SavedAiSettings{AiProvider::ChatGpt, "https://x/", "m", true, 5, false}));
    EXPECT_TRUE(next.api_key_input.empty());
    unlock_api_key(next, "wrong", file_);
    EXPECT_EQ(next.api_key_error, "Incorrect password! Try again.");
    EXPECT_TRUE(next.api_key_input.empty());
    unlock_api_key(next, "pass1", file_);
    EXPECT_EQ(next.api_key_input, "sk-typed");
    EXPECT_EQ(next.api_key_notice, "API Key successfully unlocked!");

    // The file holds only the ChatGPT key, so choosing Claude shows as unlocked, and choosing
    // ChatGPT again below locks once more. The model changes to the new provider's default.
    select_ai_provider(next, AiProvider::Claude, file_);
    EXPECT_FALSE(next.api_key_locked);
    EXPECT_EQ(next.model, "claude-4.6-sonnet");
    unlock_api_key(next, "pass1", file_);
    EXPECT_EQ(next.api_key_error, "Decryption load error: No saved credentials found for provider: Claude");
    select_ai_provider(next, AiProvider::Gemini, file_);
    EXPECT_EQ(next.model, "gemini-3.5-flash");
    select_ai_provider(next, AiProvider::ChatGpt, file_);
    EXPECT_TRUE(next.api_key_locked);

    forget_api_key(next, file_);
    EXPECT_EQ(next.api_key_notice, "Saved API key deleted.");
    EXPECT_FALSE(next.api_key_locked);
    EXPECT_TRUE(next.api_key_input.empty());
    // That was the only entry, so the file goes too, and the next unlock reports no key on this PC
    // instead of a missing provider.
    EXPECT_FALSE(fs::exists(*file_));
    unlock_api_key(next, "pass1", file_);
    EXPECT_EQ(next.api_key_error, "Decryption load error: No saved API Key found on this PC");
}

TEST_F(KeyLockTest, ForgettingAFileThatCannotBeChangedKeepsTheLockedState) {
    state_.provider = AiProvider::Grok;
    state_.api_key_input = "gk";
    lock_api_key(state_, "pw", "pw", file_);
    ASSERT_TRUE(state_.api_key_locked);
    state_.api_key_input.clear();
    // Text after the closing brace makes the JSON unreadable, so the entry can no longer be
    // removed.
    std::ofstream(*file_, std::ios::app) << "garbage";
    const std::string before = [&] {
        std::ifstream in(*file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    forget_api_key(state_, file_);
    // The key is still on disk, so the state must not claim otherwise; the file's bytes are
    // compared below as well.
    EXPECT_TRUE(state_.api_key_locked);
    ASSERT_TRUE(state_.api_key_error.has_value());
    EXPECT_TRUE(state_.api_key_error->starts_with("The saved API key could not be deleted: ")) << *state_.api_key_error;
    EXPECT_FALSE(state_.api_key_notice.has_value());
    std::ifstream in(*file_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(KeyLockTest, ABadNonceIsRefusedWithoutACrash) {
    state_.provider = AiProvider::Custom;
    state_.api_key_input = "ck";
    lock_api_key(state_, "pw", "pw", file_);
    auto payload = *load_credentials(*file_, "Custom");
    // 22 hex digits make 11 bytes, one short of what AES-GCM is given here. The password is right,
    // so the length alone causes the error.
    payload.nonce_hex = payload.nonce_hex.substr(0, 22);
    fs::remove(*file_);
    ASSERT_TRUE(save_credentials(*file_, payload).has_value());
    unlock_api_key(state_, "pw", file_);
    EXPECT_EQ(state_.api_key_error, "Decryption load error: The stored nonce has 11 bytes; 12 are needed.");
}

TEST(LockInputsAcceptable, NeedAKeyAndAPasswordOfFourToTwentyCharacters) {
    // Length is counted in characters, not bytes: three Korean syllables are 9 bytes and still too
    // short, while twenty are 60 bytes and accepted. Spaces count towards the length, so " ab "
    // has four, but a key or password of spaces alone is refused.
    for (const auto& [key, password, ok] : std::initializer_list<std::tuple<const char*, const char*, bool>>{
             {"sk-1", "abc", false},
             {"sk-1", "abcd", true},
             {"sk-1", "abcdefghijklmnopqrst", true},
             {"sk-1", "abcdefghijklmnopqrstu", false},
             {"sk-1", "    ", false},
             {"sk-1", " ab ", true},
             {"   ", "abcd", false},
             {"sk-1", "비밀번호", true},
             {"sk-1", "비밀번", false},
             {"sk-1", "가나다라마바사아자차카타파하가나다라마바", true},
             {"sk-1", "가나다라마바사아자차카타파하가나다라마바사", false}}) {
        EXPECT_EQ(lock_inputs_acceptable(key, password), ok) << key << " / " << password;
    }
}

}  // namespace
}  // namespace narvo

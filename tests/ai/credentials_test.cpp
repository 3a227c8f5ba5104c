/*
 * Checks how an API key is encrypted under a password and kept in a JSON file with one entry per
 * provider. A key goes through encrypt_api_key to a payload of hex strings, then through
 * save_credentials to the file; load_credentials and decrypt_api_key lead back. The tests also fix
 * what the file system sees: the modes of file and folder, the removal of an emptied file, and
 * that unreadable content is left as it was. The last test needs /usr/bin/python3 with the
 * cryptography package.
 */
#include "ai/credentials.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is on disk when the
    // function returns. Truncating an existing file keeps its mode.
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits, leaving only the permissions to compare.
    return st.st_mode & 0777;
}

// The Narvo folder does not exist at the start, so a test either lets the first save create it or
// creates it itself. dir_ is declared before file_ because file_ is built from it.
class CredentialsTest : public ::testing::Test {
protected:
    testing::TempDir dir_;
    fs::path file_ = dir_.path() / "Narvo" / "ai_credentials.json";
};

TEST(DecodeHex, TakesEitherCaseAndRefusesTheRest) {
    EXPECT_EQ(decode_hex("0A"), (std::vector<std::uint8_t>{10}));
    EXPECT_EQ(decode_hex("0a"), (std::vector<std::uint8_t>{10}));
    EXPECT_EQ(decode_hex(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(decode_hex("0g"), std::unexpected(std::string("Invalid hex character")));
    // These two bytes have a valid length, so the error must come from the characters; "abc" below
    // is the reverse case, with valid digits but an odd count.
    EXPECT_EQ(decode_hex("\xc3\xa9"), std::unexpected(std::string("Invalid hex character")));
    EXPECT_EQ(decode_hex("abc"), std::unexpected(std::string("Invalid hex string length")));
}

TEST_F(CredentialsTest, KeysRoundTripUnderFreshSaltAndNonceAndWrongInputsAreRefused) {
    // Equal inputs are encrypted twice to show that salt and nonce are drawn anew each time. The
    // surrounding spaces and the two-byte é must survive, as nothing is trimmed or re-encoded.
    const auto first = encrypt_api_key(" sk-kéy ", "pw12", "ChatGPT");
    const auto second = encrypt_api_key(" sk-kéy ", "pw12", "ChatGPT");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->salt_hex, second->salt_hex);
    EXPECT_NE(first->nonce_hex, second->nonce_hex);
    EXPECT_NE(first->ciphertext_hex, second->ciphertext_hex);
    // AES-GCM adds a 16-byte tag to a ciphertext as long as the text: 9 bytes become 25, or 50 hex
    // digits. The salt's 32 digits are 16 bytes and the nonce's 24 are 12.
    EXPECT_EQ(first->ciphertext_hex.size(), 2 * (std::string(" sk-kéy ").size() + 16));
    EXPECT_EQ(first->salt_hex.size(), 32u);
    EXPECT_EQ(first->nonce_hex.size(), 24u);
    EXPECT_EQ(decrypt_api_key(*first, "pw12"), " sk-kéy ");
    EXPECT_EQ(decrypt_api_key(*second, "pw12"), " sk-kéy ");
    EXPECT_EQ(decrypt_api_key(*first, "pw13"), std::unexpected(std::string(kWrongPassword)));

    EncryptedPayload changed = *first;
    // Choosing the digit by its present value guarantees a real change; writing a fixed digit
    // would sometimes leave the payload as it was.
    changed.ciphertext_hex[0] = changed.ciphertext_hex[0] == '0' ? '1' : '0';
    EXPECT_EQ(decrypt_api_key(changed, "pw12"), std::unexpected(std::string(kWrongPassword)));
    changed = *first;
    // The length stays right, so this reaches the hex decoding; the failure is reported like a
    // wrong password. Wrong lengths of nonce and salt, below, get messages of their own.
    changed.salt_hex = "zz" + changed.salt_hex.substr(2);
    EXPECT_EQ(decrypt_api_key(changed, "pw12"), std::unexpected(std::string(kWrongPassword)));
    changed = *first;
    changed.nonce_hex += "00";
    EXPECT_EQ(decrypt_api_key(changed, "pw12"), std::unexpected(std::string("The stored nonce has 13 bytes; 12 are needed.")));
    changed = *first;
    changed.salt_hex = changed.salt_hex.substr(2);
    EXPECT_EQ(decrypt_api_key(changed, "pw12"), std::unexpected(std::string("The stored salt has 15 bytes; 16 are needed.")));
    changed = *first;
    // One byte is shorter than the 16-byte tag, so there is nothing that could be authenticated.
    changed.ciphertext_hex = "00";
    EXPECT_EQ(decrypt_api_key(changed, "pw12"), std::unexpected(std::string(kWrongPassword)));
}

TEST_F(CredentialsTest, TheFileIsPrivateKeepsOtherProvidersAndMigratesTheEarlierForm) {
    const auto claude = *encrypt_api_key("ck", "pass", "Claude");
    // This save creates both the folder and the file, which is why both modes are checked straight
    // after it.
    ASSERT_TRUE(save_credentials(file_, *encrypt_api_key("xk", "pass", "Grok")).has_value());
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(file_.parent_path()), 0700u);
    // The earlier form: one payload at the top level.
    write_text(file_, json::to_pretty_text(claude));
    EXPECT_TRUE(has_saved_credentials(file_, "Claude"));
    EXPECT_FALSE(has_saved_credentials(file_, "ChatGPT"));

    // Adding a second provider rewrites the file as a map, and the top-level payload must move
    // under its own provider name, Claude, rather than be lost.
    ASSERT_TRUE(save_credentials(file_, *encrypt_api_key("gk", "pass", "ChatGPT")).has_value());
    EXPECT_EQ(mode_of(file_), 0600u);
    const auto map = read_credentials_map(read_text(file_));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("Claude"), claude);
    EXPECT_NE(read_text(file_).find("{\n  \"ChatGPT\": {\n    \"salt_hex\": "), std::string::npos);
    EXPECT_EQ(decrypt_api_key(*load_credentials(file_, "ChatGPT"), "pass"), "gk");
    EXPECT_EQ(load_credentials(file_, "Grok"), std::unexpected(std::string("No saved credentials found for provider: Grok")));

    ASSERT_TRUE(forget_credentials(file_, "Claude").has_value());
    EXPECT_FALSE(has_saved_credentials(file_, "Claude"));
    EXPECT_TRUE(has_saved_credentials(file_, "ChatGPT"));
    // Forgetting the last entry removes the file itself. A later load then reports that no key is
    // on this PC, not that one provider is missing, and forgetting again still succeeds.
    ASSERT_TRUE(forget_credentials(file_, "ChatGPT").has_value());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(load_credentials(file_, "ChatGPT"), std::unexpected(std::string("No saved API Key found on this PC")));
    EXPECT_TRUE(forget_credentials(file_, "ChatGPT").has_value());
}

// A config folder others may read is made private by the first save; a path
// without a folder is refused by name.
TEST_F(CredentialsTest, TheFolderIsTightenedTo0700AndAPathWithoutAFolderIsNamed) {
    fs::create_directories(file_.parent_path());
    ::chmod(file_.parent_path().c_str(), 0755);
    ASSERT_TRUE(save_credentials(file_, *encrypt_api_key("xk", "pass", "Grok")).has_value());
    EXPECT_EQ(mode_of(file_.parent_path()), 0700u);

    // A bare file name has an empty parent path, so there is no folder whose mode could be set.
    const auto refused = save_credentials(fs::path("ai_credentials.json"), *encrypt_api_key("xk", "pass", "Grok"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The credentials file ai_credentials.json names no folder to keep it in.");
    EXPECT_FALSE(fs::exists("ai_credentials.json"));
}

TEST_F(CredentialsTest, AFileThatCannotBeReadIsNeverReplaced) {
    fs::create_directories(file_.parent_path());
    // The cases are an empty file, binary bytes, an entry that is no object, a top level that is
    // no map, and an empty map behind 10 MiB of spaces. The last is valid JSON, so it is its size
    // that is refused.
    const std::vector<std::string> contents{"", "\x01\x02\xff binary", "{\"Claude\": 5}", "[1,2]",
                                            std::string(10 << 20, ' ') + "{}"};
    for (const std::string& content : contents) {
        write_text(file_, content);
        const auto saved = save_credentials(file_, *encrypt_api_key("k", "pass", "Claude"));
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().starts_with("the credentials file cannot be read (")) << saved.error();
        EXPECT_TRUE(saved.error().ends_with("); it was left unchanged.")) << saved.error();
        // Forgetting must fail as well, since rewriting or deleting the file would destroy content
        // that could not be read.
        EXPECT_FALSE(forget_credentials(file_, "Claude").has_value());
        EXPECT_FALSE(has_saved_credentials(file_, "Claude"));
        EXPECT_EQ(read_text(file_), content);
    }
    const auto short_array = read_credentials_map(R"(["a","b","c"])");
    ASSERT_FALSE(short_array.has_value());
}

TEST_F(CredentialsTest, AnIndependentImplementationReadsOurFileAndWritesOneWeUnlock) {
    ASSERT_TRUE(save_credentials(file_, *encrypt_api_key("sk-independent", "hunter22", "Gemini")).has_value());
    // The script fixes the stored format from outside: PBKDF2 with HMAC-SHA256 over 100000 rounds
    // gives a 32-byte key for AES-GCM, with no associated data. Changing any of these would leave
    // existing files locked, even if encryption and decryption here still agreed with each other.
    const std::string script = R"(
import json, sys, os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
import hashlib
path, mode = sys.argv[1], sys.argv[2]
if mode == "read":
    entry = json.load(open(path))["Gemini"]
    key = hashlib.pbkdf2_hmac("sha256", b"hunter22", bytes.fromhex(entry["salt_hex"]), 100000, 32)
    print(AESGCM(key).decrypt(bytes.fromhex(entry["nonce_hex"]), bytes.fromhex(entry["ciphertext_hex"]), None).decode())
else:
    salt, nonce = os.urandom(16), os.urandom(12)
    key = hashlib.pbkdf2_hmac("sha256", "pässword".encode(), salt, 100000, 32)
    sealed = AESGCM(key).encrypt(nonce, "grok-ключ".encode(), None)
    json.dump({"Grok": {"salt_hex": salt.hex(), "nonce_hex": nonce.hex(), "ciphertext_hex": sealed.hex(), "provider": "Grok"}}, open(path, "w"))
)";
    const auto read = testing::run_program({"/usr/bin/python3", "-c", script, file_.string(), "read"});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "sk-independent\n");
    const auto wrote = testing::run_program({"/usr/bin/python3", "-c", script, file_.string(), "write"});
    ASSERT_EQ(wrote.code, 0) << wrote.err;
    // The password and key hold non-ASCII letters, which both sides must treat as UTF-8 bytes.
    EXPECT_EQ(decrypt_api_key(*load_credentials(file_, "Grok"), "pässword"), "grok-ключ");
}

}  // namespace
}  // namespace narvo

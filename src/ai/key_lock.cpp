/*
 * Moves an API key between the settings state and a credentials file, where entries are looked up
 * by the provider's display name. Locking encrypts and then saves; unlocking loads and then
 * decrypts. Each of these stops at the first step that fails, so the key and the locked flag in
 * the state change only once the steps before them have worked. Outcomes go through fail and
 * succeed, which keep at most one of the error and notice texts set. Start-up and provider
 * selection report no outcome and only read the flag anew from the file.
 */
#include "ai/key_lock.hpp"

#include <fmt/format.h>

#include "ai/credentials.hpp"
#include "ai/provider.hpp"
#include "base/text_trim.hpp"

namespace narvo {

namespace {

constexpr std::string_view kNoConfigPath = "Unsupported OS config path";

void fail(AiAssistantState& state, std::string text) {
    state.api_key_error = std::move(text);
    state.api_key_notice.reset();
}

void succeed(AiAssistantState& state, std::string text) {
    state.api_key_error.reset();
    state.api_key_notice = std::move(text);
}

// Without a file path nothing counts as stored. Only the entry's presence is asked for, so no
// password is needed here.
bool stored_for(const std::optional<std::filesystem::path>& file, AiProvider provider) {
    return file && has_saved_credentials(*file, display_name(provider));
}

}  // namespace

bool lock_inputs_acceptable(std::string_view key, std::string_view password) {
    // The length is taken from the untrimmed password, so blanks at its ends count: " ab " has
    // length 4 and passes.
    const std::uint64_t length = count_characters(password);
    return !is_blank(key) && !is_blank(password) && length >= 4 && length <= 20;
}

void lock_api_key(AiAssistantState& state, std::string_view password, std::string_view confirmation,
                  const std::optional<std::filesystem::path>& file) {
    if (password != confirmation) return fail(state, "Passwords do not match!");
    const auto payload = encrypt_api_key(state.api_key_input, password, display_name(state.provider));
    if (!payload) return fail(state, fmt::format("Encryption error: {}", payload.error()));
    if (!file) return fail(state, fmt::format("Failed to save payload: {}", kNoConfigPath));
    if (auto saved = save_credentials(*file, *payload); !saved) {
        return fail(state, fmt::format("Failed to save payload: {}", saved.error()));
    }
    // Set only after the save succeeded, so the flag does not claim a stored key that was never
    // written. The typed key stays in api_key_input.
    state.api_key_locked = true;
    succeed(state, "API Key securely saved and locked!");
}

void unlock_api_key(AiAssistantState& state, std::string_view password, const std::optional<std::filesystem::path>& file) {
    if (!file) return fail(state, fmt::format("Decryption load error: {}", kNoConfigPath));
    const auto payload = load_credentials(*file, display_name(state.provider));
    if (!payload) return fail(state, fmt::format("Decryption load error: {}", payload.error()));
    const auto key = decrypt_api_key(*payload, password);
    if (!key) {
        // A wrong password is told apart by comparing the error with kWrongPassword; other
        // decryption errors keep their own text.
        return fail(state, key.error() == kWrongPassword ? std::string("Incorrect password! Try again.")
                                                         : fmt::format("Decryption load error: {}", key.error()));
    }
    state.api_key_input = *key;
    succeed(state, "API Key successfully unlocked!");
}

void forget_api_key(AiAssistantState& state, const std::optional<std::filesystem::path>& file) {
    // Without a path there is no file to change, so the key and the flag are still cleared and
    // success is reported.
    if (file) {
        if (auto forgotten = forget_credentials(*file, display_name(state.provider)); !forgotten) {
            return fail(state, fmt::format("The saved API key could not be deleted: {}", forgotten.error()));
        }
    }
    state.api_key_input.clear();
    state.api_key_locked = false;
    succeed(state, "Saved API key deleted.");
}

void take_startup_ai_settings(AiAssistantState& state, const SavedAiSettings& saved,
                              const std::optional<std::filesystem::path>& file) {
    state.take_saved_settings(saved);
    // Read after the saved settings went in, so the flag belongs to the provider the state holds
    // by then.
    state.api_key_locked = stored_for(file, state.provider);
}

void select_ai_provider(AiAssistantState& state, AiProvider provider, const std::optional<std::filesystem::path>& file) {
    ProviderPreset preset = provider_preset(provider);
    state.provider = provider;
    state.endpoint = std::move(preset.endpoint);
    state.model = std::move(preset.model);
    state.api_key_locked = stored_for(file, provider);
}

}  // namespace narvo

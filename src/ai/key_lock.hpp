#pragma once

// The key-storage steps of the AI settings and the AI tab, without drawing:
// locking the typed key under a password, unlocking a stored key, forgetting
// it, and the stored-key flag when the provider is chosen or the window starts.
// Each reports through the state's key-storage error and notice texts.

#include <filesystem>
#include <optional>
#include <string_view>

#include "ai/state.hpp"

namespace narvo {

// Whether the lock box may save: a key and a password that are not blank,
// the password 4 to 20 characters long as typed.
bool lock_inputs_acceptable(std::string_view key, std::string_view password);

// Encrypts the typed key and stores it for the provider: "Passwords do not
// match!", "Encryption error: {}", "Failed to save payload: {}"; success sets
// the locked flag and "API Key securely saved and locked!".
void lock_api_key(AiAssistantState& state, std::string_view password, std::string_view confirmation,
                  const std::optional<std::filesystem::path>& file);

// Decrypts the provider's stored key into api_key_input: "Decryption load
// error: {}" when it cannot be loaded, "Incorrect password! Try again." when
// it does not open; success gives "API Key successfully unlocked!".
void unlock_api_key(AiAssistantState& state, std::string_view password, const std::optional<std::filesystem::path>& file);

// Deletes the provider's stored key. Success clears the key and the locked
// flag with "Saved API key deleted."; a file left unchanged keeps both and
// says why.
void forget_api_key(AiAssistantState& state, const std::optional<std::filesystem::path>& file);

// Takes the stored settings over at start-up and sets the locked flag from the store.
void take_startup_ai_settings(AiAssistantState& state, const SavedAiSettings& saved,
                              const std::optional<std::filesystem::path>& file);

// Picks a provider: its preset endpoint and model, and the locked flag from the store.
void select_ai_provider(AiAssistantState& state, AiProvider provider, const std::optional<std::filesystem::path>& file);

}  // namespace narvo

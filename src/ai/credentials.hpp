#pragma once

// The credential store: API keys encrypted under a password the user
// chooses (PBKDF2-HMAC-SHA256 with 100,000 iterations, AES-256-GCM), one
// entry per provider display name, in ai_credentials.json of the config
// folder. The file is written atomically with mode 0600 in a 0700 folder; a
// file that cannot be read is never replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace narvo {

struct EncryptedPayload {
    std::string salt_hex;        // 16 bytes
    std::string nonce_hex;       // 12 bytes
    std::string ciphertext_hex;  // the key's bytes, then the 16-byte tag
    std::string provider;        // the display name it is stored under
    friend bool operator==(const EncryptedPayload&, const EncryptedPayload&) = default;
};

using CredentialsMap = std::map<std::string, EncryptedPayload>;

inline constexpr std::uint32_t kKeyDerivationIterations = 100000;
inline constexpr std::string_view kWrongPassword = "Incorrect password or corrupted credentials.";

// ai_credentials.json in the config folder; none when no folder can be named.
std::optional<std::filesystem::path> credentials_path();

// Upper or lower case digit pairs: "Invalid hex string length", "Invalid hex character".
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);
std::string encode_hex(const std::vector<std::uint8_t>& bytes);

// PBKDF2-HMAC-SHA256 of the password with the salt: 32 bytes; an error when
// the cryptography library cannot be loaded.
std::expected<std::vector<std::uint8_t>, std::string> derive_credential_key(
    std::string_view password, const std::vector<std::uint8_t>& salt, std::uint32_t iterations = kKeyDerivationIterations);

// Encrypts the key exactly as typed under a fresh salt and nonce.
std::expected<EncryptedPayload, std::string> encrypt_api_key(std::string_view api_key, std::string_view password,
                                                             std::string_view provider);
// The key, or kWrongPassword (a wrong password, a changed field, text that
// is not hexadecimal, a plaintext that is not UTF-8); a salt of other than 16
// or a nonce of other than 12 bytes is refused with its own text.
std::expected<std::string, std::string> decrypt_api_key(const EncryptedPayload& payload, std::string_view password);

// The file's entries: the earlier single-payload form (under its own
// provider), else an object of payloads; the reader's error otherwise.
std::expected<CredentialsMap, std::string> read_credentials_map(std::string_view text);
// Pretty text, two-space indentation, each payload's members in order.
std::string write_credentials_map(const CredentialsMap& map);

// Whether the file holds an entry for the provider; every problem reads as false.
bool has_saved_credentials(const std::filesystem::path& file, std::string_view provider);
// Adds or replaces the provider's entry. An existing file that cannot be read
// or parsed is left unchanged: "the credentials file cannot be read ({}); it was left unchanged."
std::expected<void, std::string> save_credentials(const std::filesystem::path& file, const EncryptedPayload& payload);
// The provider's entry: "No saved API Key found on this PC", "No saved
// credentials found for provider: {}", or the reading error.
std::expected<EncryptedPayload, std::string> load_credentials(const std::filesystem::path& file,
                                                              std::string_view provider);
// Removes the provider's entry, deleting the file when none remain. A
// missing file or entry is success; a file that cannot be read, parsed,
// written or deleted is left unchanged and the reason returned.
std::expected<void, std::string> forget_credentials(const std::filesystem::path& file, std::string_view provider);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<EncryptedPayload> {
    using S = EncryptedPayload;
    static constexpr std::string_view name = "EncryptedPayload";
    static constexpr auto fields =
        std::make_tuple(field("salt_hex", &S::salt_hex), field("nonce_hex", &S::nonce_hex),
                        field("ciphertext_hex", &S::ciphertext_hex), field("provider", &S::provider));
};

}  // namespace narvo::json

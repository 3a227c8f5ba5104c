/*
 * Stores API keys encrypted under a password, one entry per provider in a JSON file.
 * encrypt_api_key derives an AES-256-GCM key from the password with PBKDF2 and packs salt, nonce
 * and ciphertext as hex into an EncryptedPayload; decrypt_api_key reverses that. Saving and
 * forgetting read the whole map, change one entry and write it back, while loading returns an
 * entry still encrypted. Errors travel as text in std::expected. The cryptographic functions are
 * reached through the table that crypto_library returns, so each user has to check that it is
 * available first.
 */
#include "ai/credentials.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <memory>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/crypto_library.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/config_paths.hpp"
#include "platform/read_file.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// These sizes are part of the stored format: decryption insists on a 16-byte salt and a 12-byte
// nonce and splits off a 16-byte tag, so changing one makes saved entries unreadable. The 32 key
// bytes are what AES-256 takes.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;
// A credentials file is a few hundred bytes per provider.
constexpr std::uint64_t kCredentialsFileCap = 1u << 20;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

// Creation can fail and leave the pointer null, which the callers test before the first cipher
// call. The deleter comes from the same library table as the allocation.
CipherContext new_cipher(const CryptoLibrary& crypto) { return CipherContext(crypto.cipher_ctx_new(), crypto.cipher_ctx_free); }

// Looks at the link itself, so a dangling symbolic link counts as existing and save_credentials
// reports it as unreadable instead of treating it as a fresh file.
bool file_exists(const fs::path& file) {
    std::error_code ec;
    return fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec;
}

// The entries of an existing file, or why they cannot be read.
std::expected<CredentialsMap, std::string> read_existing(const fs::path& file) {
    const auto text = platform::read_file_bytes(file, kCredentialsFileCap);
    if (!text) return std::unexpected(text.error());
    auto map = read_credentials_map(*text);
    if (!map) return std::unexpected(fmt::format("{}: {}", file.string(), map.error()));
    return map;
}

// The credentials' folder, made or tightened to 0700: a folder others may read loses those rights.
std::expected<void, std::string> private_credentials_folder(const fs::path& file) {
    // A bare file name is refused, since its folder would be whatever the current directory is,
    // and that must not have its rights changed.
    if (!file.has_parent_path()) {
        return std::unexpected(fmt::format("The credentials file {} names no folder to keep it in.", file.string()));
    }
    const fs::path folder = file.parent_path();
    if (auto ready = platform::ensure_private_folder(folder); !ready) return ready;
    struct stat info {};
    // 077 covers all rights of group and others. A folder with mode 0750 leaves 050 and is set to
    // 0700; one with 0700 leaves 0 and is not touched.
    if (::stat(folder.c_str(), &info) != 0 || ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)) {
        return std::unexpected(fmt::format("Cannot make the folder {} private: {}", folder.string(), std::strerror(errno)));
    }
    return {};
}

std::expected<void, std::string> write_map(const fs::path& file, const CredentialsMap& map) {
    // The folder is made private before the file is written, so the credentials do not land in one
    // others can enter.
    if (auto folder = private_credentials_folder(file); !folder) return folder;
    return platform::write_file_atomically(file, write_credentials_map(map), platform::FileAccess::OwnerOnly);
}

}  // namespace

std::optional<fs::path> credentials_path() {
    auto path = platform::ai_credentials_file_path();
    if (!path) return std::nullopt;
    return *path;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
    // Also keeps text[i + 1] within range in the loop. Empty text decodes to no bytes.
    if (text.size() % 2 != 0) return std::unexpected(std::string("Invalid hex string length"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // A negative value marks a character that is not a hex digit. "a0" gives 10 and 0, hence
        // 10 * 16 + 0 = 160.
        const int high = hex_digit_value(text[i]), low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::unexpected(std::string("Invalid hex character"));
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string encode_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first, matching decode_hex: 0x2F becomes "2f".
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

// The same password, salt and iteration count give the same key. Encryption and decryption both
// rely on the default count, and the payload does not record it, so changing that default locks
// out every entry saved before.
std::expected<std::vector<std::uint8_t>, std::string> derive_credential_key(std::string_view password,
                                                                          const std::vector<std::uint8_t>& salt,
                                                                          std::uint32_t iterations) {
    const auto crypto = crypto_library();
    if (!crypto) return std::unexpected(crypto.error());
    std::vector<std::uint8_t> key(kKeyBytes);
    if ((*crypto)->pbkdf2_hmac(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                               static_cast<int>(iterations), (*crypto)->sha256(), static_cast<int>(key.size()),
                               key.data()) != 1) {
        return std::unexpected(std::string("the key could not be derived from the password"));
    }
    return key;
}

std::expected<EncryptedPayload, std::string> encrypt_api_key(std::string_view api_key, std::string_view password,
                                                             std::string_view provider) {
    const auto crypto = crypto_library();
    if (!crypto) return std::unexpected(crypto.error());
    const CryptoLibrary& c = **crypto;
    // Fresh random values for each encryption: GCM must not use a nonce twice with the same key.
    // Because the key depends on the salt, saving the same API key again yields different text.
    std::vector<std::uint8_t> salt(kSaltBytes), nonce(kNonceBytes);
    if (c.rand_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        c.rand_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        return std::unexpected(std::string("the system's random source gave no bytes"));
    }
    const auto key = derive_credential_key(password, salt);
    if (!key) return std::unexpected(key.error());
    CipherContext cipher = new_cipher(c);
    // Holds the ciphertext, which in GCM is as long as the input, followed by the tag. A
    // 40-character API key takes 56 bytes, stored as 112 hex digits.
    std::vector<std::uint8_t> sealed(api_key.size() + kTagBytes);
    int written = 0, final_written = 0;
    // The order matters: choose the cipher, set the nonce length, and only then pass key and
    // nonce. The tag exists only after the final step and is written right behind the ciphertext.
    if (!cipher || c.encrypt_init_ex(cipher.get(), c.aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        c.cipher_ctx_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
        c.encrypt_init_ex(cipher.get(), nullptr, nullptr, key->data(), nonce.data()) != 1 ||
        c.encrypt_update(cipher.get(), sealed.data(), &written, reinterpret_cast<const unsigned char*>(api_key.data()),
                         static_cast<int>(api_key.size())) != 1 ||
        c.encrypt_final_ex(cipher.get(), sealed.data() + written, &final_written) != 1 ||
        c.cipher_ctx_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), sealed.data() + api_key.size()) != 1) {
        return std::unexpected(std::string("the cipher could not encrypt the key"));
    }
    return EncryptedPayload{encode_hex(salt), encode_hex(nonce), encode_hex(sealed), std::string(provider)};
}

std::expected<std::string, std::string> decrypt_api_key(const EncryptedPayload& payload, std::string_view password) {
    const auto salt = decode_hex(payload.salt_hex);
    const auto nonce = decode_hex(payload.nonce_hex);
    const auto sealed = decode_hex(payload.ciphertext_hex);
    // Damaged hex gets the same message as a wrong password. The size test has to come before the
    // tag length is subtracted below, where a shorter input would wrap around; exactly 16 bytes
    // stand for an empty API key.
    if (!salt || !nonce || !sealed || sealed->size() < kTagBytes) return std::unexpected(std::string(kWrongPassword));
    if (salt->size() != kSaltBytes) {
        return std::unexpected(fmt::format("The stored salt has {} bytes; 16 are needed.", salt->size()));
    }
    if (nonce->size() != kNonceBytes) {
        return std::unexpected(fmt::format("The stored nonce has {} bytes; 12 are needed.", nonce->size()));
    }
    const auto crypto = crypto_library();
    if (!crypto) return std::unexpected(crypto.error());
    const CryptoLibrary& c = **crypto;
    const auto key = derive_credential_key(password, *salt);
    if (!key) return std::unexpected(key.error());
    const std::size_t length = sealed->size() - kTagBytes;
    std::string plain(length, '\0');
    // A copy, because the control call takes a pointer to mutable data and `sealed` is const.
    std::vector<std::uint8_t> tag(sealed->end() - static_cast<std::ptrdiff_t>(kTagBytes), sealed->end());
    CipherContext cipher = new_cipher(c);
    int written = 0, final_written = 0;
    // The update step already writes plain text, but it counts for nothing until the final step
    // has checked the tag, which therefore has to be set before it. A wrong password derives a
    // different key, the tag fails to match, and `plain` is discarded.
    if (!cipher || c.decrypt_init_ex(cipher.get(), c.aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        c.cipher_ctx_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
        c.decrypt_init_ex(cipher.get(), nullptr, nullptr, key->data(), nonce->data()) != 1 ||
        c.decrypt_update(cipher.get(), reinterpret_cast<unsigned char*>(plain.data()), &written, sealed->data(),
                         static_cast<int>(length)) != 1 ||
        c.cipher_ctx_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
        c.decrypt_final_ex(cipher.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &final_written) != 1 ||
        !is_valid_utf8(plain)) {
        return std::unexpected(std::string(kWrongPassword));
    }
    return plain;
}

std::expected<CredentialsMap, std::string> read_credentials_map(std::string_view text) {
    // Accepts two layouts: a single payload, or a map from provider to payload. A single one is
    // wrapped under its own provider, so the next write stores it in the map layout.
    if (auto single = json::read_text<EncryptedPayload>(text)) {
        return CredentialsMap{{single->provider, std::move(*single)}};
    }
    auto map = json::read_text<CredentialsMap>(text);
    // Text that fits neither layout is reported with the error from reading it as a map.
    if (!map) return std::unexpected(map.error().display());
    return std::move(*map);
}

std::string write_credentials_map(const CredentialsMap& map) { return json::to_pretty_text(map); }

// Tells only whether an entry is there, not whether a password opens it. A missing or unreadable
// file counts as no.
bool has_saved_credentials(const fs::path& file, std::string_view provider) {
    const auto map = read_existing(file);
    return map && map->contains(std::string(provider));
}

std::expected<void, std::string> save_credentials(const fs::path& file, const EncryptedPayload& payload) {
    CredentialsMap map;
    if (file_exists(file)) {
        auto existing = read_existing(file);
        if (!existing) {
            // Stops before writing: carrying on with an empty map would erase the entries of all
            // other providers.
            return std::unexpected(
                fmt::format("the credentials file cannot be read ({}); it was left unchanged.", existing.error()));
        }
        map = std::move(*existing);
    }
    // Replaces an earlier entry of the same provider and leaves the others alone.
    map.insert_or_assign(payload.provider, payload);
    return write_map(file, map);
}

std::expected<EncryptedPayload, std::string> load_credentials(const fs::path& file, std::string_view provider) {
    // Tested separately so that having saved nothing yet gives a plain message instead of a file
    // error.
    if (!file_exists(file)) return std::unexpected(std::string("No saved API Key found on this PC"));
    auto map = read_existing(file);
    if (!map) return std::unexpected(map.error());
    const auto entry = map->find(std::string(provider));
    if (entry == map->end()) return std::unexpected(fmt::format("No saved credentials found for provider: {}", provider));
    return entry->second;
}

std::expected<void, std::string> forget_credentials(const fs::path& file, std::string_view provider) {
    if (!file_exists(file)) return {};
    auto map = read_existing(file);
    if (!map) return std::unexpected(map.error());
    // Forgetting an absent entry succeeds without rewriting the file, as does a missing file
    // above.
    if (map->erase(std::string(provider)) == 0) return {};
    if (!map->empty()) return write_map(file, *map);
    // The last entry is gone, so the file is deleted instead of being left with an empty map.
    std::error_code ec;
    // remove returns false without an error when the file has already disappeared, which is the
    // wanted result, so only a set error code is a failure.
    if (!fs::remove(file, ec) && ec) return std::unexpected(fmt::format("Cannot delete {}: {}", file.string(), ec.message()));
    return {};
}

}  // namespace narvo

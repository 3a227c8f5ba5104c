#pragma once

// OpenSSL's libcrypto, loaded the first time a digest or a cipher is needed
// (the updater's checksums, the AI assistant's stored keys): the window and
// most commands never load it.

#include <expected>
#include <string>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace narvo {

// The functions the program calls, of the same types as the library's own
// (taken from its headers, so a signature never drifts).
struct CryptoLibrary {
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) digest_init_ex = nullptr;
    decltype(&::EVP_DigestUpdate) digest_update = nullptr;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex = nullptr;
    decltype(&::PKCS5_PBKDF2_HMAC) pbkdf2_hmac = nullptr;
    decltype(&::RAND_bytes) rand_bytes = nullptr;
    decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
    decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl = nullptr;
    decltype(&::EVP_aes_256_gcm) aes_256_gcm = nullptr;
    decltype(&::EVP_EncryptInit_ex) encrypt_init_ex = nullptr;
    decltype(&::EVP_EncryptUpdate) encrypt_update = nullptr;
    decltype(&::EVP_EncryptFinal_ex) encrypt_final_ex = nullptr;
    decltype(&::EVP_DecryptInit_ex) decrypt_init_ex = nullptr;
    decltype(&::EVP_DecryptUpdate) decrypt_update = nullptr;
    decltype(&::EVP_DecryptFinal_ex) decrypt_final_ex = nullptr;
};

// The loaded library, or why it could not be loaded. Loaded once for the
// life of the process; safe to call from any thread.
std::expected<const CryptoLibrary*, std::string> crypto_library();

}  // namespace narvo

/*
 * Resolves a table of libcrypto functions by name at run time and hands out one shared copy of it.
 * The first call of crypto_library() runs load_crypto(); later calls get the stored result, a
 * failure included, so a failed load is not tried again. A table with a name that was not found
 * comes back as an error, so a caller that gets a pointer can use the members bound here without
 * null checks.
 */
#include "base/crypto_library.hpp"

#include <string_view>
#include <utility>

#include "base/system_library.hpp"

namespace narvo {
namespace {

constexpr std::string_view kDescription = "The cryptography library";

std::expected<CryptoLibrary, std::string> load_crypto() {
    return load_system_library<CryptoLibrary>("libcrypto.so.3", kDescription, [](LibraryFunctions& functions, CryptoLibrary& library) {
        // Nothing compares a member's type with the symbol name given beside it: a wrong pairing
        // compiles and is then called through the wrong signature. A member added to the record
        // but not bound here stays null, with no error reported.
        functions.bind(library.md_ctx_new, "EVP_MD_CTX_new");
        functions.bind(library.md_ctx_free, "EVP_MD_CTX_free");
        functions.bind(library.sha256, "EVP_sha256");
        functions.bind(library.digest_init_ex, "EVP_DigestInit_ex");
        functions.bind(library.digest_update, "EVP_DigestUpdate");
        functions.bind(library.digest_final_ex, "EVP_DigestFinal_ex");
        functions.bind(library.pbkdf2_hmac, "PKCS5_PBKDF2_HMAC");
        functions.bind(library.rand_bytes, "RAND_bytes");
        functions.bind(library.cipher_ctx_new, "EVP_CIPHER_CTX_new");
        functions.bind(library.cipher_ctx_free, "EVP_CIPHER_CTX_free");
        functions.bind(library.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
        functions.bind(library.aes_256_gcm, "EVP_aes_256_gcm");
        functions.bind(library.encrypt_init_ex, "EVP_EncryptInit_ex");
        functions.bind(library.encrypt_update, "EVP_EncryptUpdate");
        functions.bind(library.encrypt_final_ex, "EVP_EncryptFinal_ex");
        functions.bind(library.decrypt_init_ex, "EVP_DecryptInit_ex");
        functions.bind(library.decrypt_update, "EVP_DecryptUpdate");
        functions.bind(library.decrypt_final_ex, "EVP_DecryptFinal_ex");
    });
}

}  // namespace

std::expected<const CryptoLibrary*, std::string> crypto_library() {
    static const std::expected<CryptoLibrary, std::string> loaded = load_crypto();
    return loaded_library(loaded);
}

}  // namespace narvo

#pragma once
#include <openssl/err.h>
#include <openssl/evp.h>

// OpenSSL's libcrypto, opened the first time a digest or a signature is needed rather than when
// the program starts. The resident tray application needs one only when an update arrives, and
// the library mapped from the start holds 1.4 MB of its memory, 0.4 MB of it the library's own
// relocated tables, for the whole day. Opened at most once and never closed.
namespace Crypto {
struct Api {
    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) keyFree = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    decltype(&ERR_clear_error) clearError = nullptr;
};

// Every function of the library, or nullptr when it cannot be opened (safe from any thread).
const Api* api();
} // namespace Crypto

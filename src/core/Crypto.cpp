#include "core/Crypto.h"

#include <mutex>

#include "core/LazyLibrary.h"

const Crypto::Api* Crypto::api() {
    // The version the headers describe; a process that made requests in it has it open already.
    static LazyLibrary library("libcrypto.so.3");
    static Api api;
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        ready = library.bind("EVP_MD_CTX_new", api.mdCtxNew) && library.bind("EVP_MD_CTX_free", api.mdCtxFree) &&
                library.bind("EVP_sha256", api.sha256) && library.bind("EVP_DigestInit_ex", api.digestInit) &&
                library.bind("EVP_DigestUpdate", api.digestUpdate) &&
                library.bind("EVP_DigestFinal_ex", api.digestFinal) &&
                library.bind("EVP_PKEY_new_raw_public_key", api.newRawPublicKey) &&
                library.bind("EVP_PKEY_free", api.keyFree) && library.bind("EVP_DigestVerifyInit", api.verifyInit) &&
                library.bind("EVP_DigestVerify", api.verify) && library.bind("ERR_clear_error", api.clearError);
    });
    return ready ? &api : nullptr;
}

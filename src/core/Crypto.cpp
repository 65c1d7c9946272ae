#include "core/Crypto.h"

#include <dlfcn.h>
#include <mutex>

namespace {
template <typename F>
bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}
} // namespace

const Crypto::Api* Crypto::api() {
    static Api api;
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // The version the headers describe; a process that made requests in it has it open already.
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        ready = library && bind(library, "EVP_MD_CTX_new", api.mdCtxNew) &&
                bind(library, "EVP_MD_CTX_free", api.mdCtxFree) && bind(library, "EVP_sha256", api.sha256) &&
                bind(library, "EVP_DigestInit_ex", api.digestInit) &&
                bind(library, "EVP_DigestUpdate", api.digestUpdate) &&
                bind(library, "EVP_DigestFinal_ex", api.digestFinal) &&
                bind(library, "EVP_PKEY_new_raw_public_key", api.newRawPublicKey) &&
                bind(library, "EVP_PKEY_free", api.keyFree) && bind(library, "EVP_DigestVerifyInit", api.verifyInit) &&
                bind(library, "EVP_DigestVerify", api.verify) && bind(library, "ERR_clear_error", api.clearError);
    });
    return ready ? &api : nullptr;
}

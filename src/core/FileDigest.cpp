#include "core/FileDigest.h"

#include <cstdio>
#include <vector>

#include <openssl/evp.h>

std::optional<std::string> FileDigest::sha256Hex(const std::filesystem::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0)
            ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
        if (n < buffer.size()) {
            ok = ok && !std::ferror(f);
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    if (!ok)
        return std::nullopt;
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

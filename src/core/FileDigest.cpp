#include "core/FileDigest.h"

#include <cstdio>
#include <vector>

#include "core/Crypto.h"

std::optional<std::string> FileDigest::sha256Hex(const std::filesystem::path& file) {
    const Crypto::Api* crypto = Crypto::api();
    if (!crypto)
        return std::nullopt;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return std::nullopt;
    EVP_MD_CTX* ctx = crypto->mdCtxNew();
    bool ok = ctx && crypto->digestInit(ctx, crypto->sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0)
            ok = crypto->digestUpdate(ctx, buffer.data(), n) == 1;
        if (n < buffer.size()) {
            ok = ok && !std::ferror(f);
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && crypto->digestFinal(ctx, digest, &length) == 1;
    crypto->mdCtxFree(ctx);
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

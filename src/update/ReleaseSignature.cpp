#include "update/ReleaseSignature.h"

#include <algorithm>

#include "core/Base64.h"
#include "core/Crypto.h"
#include "update/ReleaseKeys.h"

namespace {
constexpr size_t kSignatureSize = 64;

// `size` bytes from their base64 form, which must be exactly the one that encoding them gives
// (padded, no line breaks or spaces, spare bits zero); nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text, size_t size) {
    auto bytes = Base64::decode(text);
    if (!bytes || bytes->size() != size || Base64::encode(*bytes) != text)
        return std::nullopt;
    return bytes;
}

bool lowerHexDigest(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool verifyWith(const ReleaseSignature::PublicKey& key, const std::string& signature, const std::string& text) {
    const Crypto::Api* crypto = Crypto::api();
    if (!crypto)
        return false;
    EVP_PKEY* pkey = crypto->newRawPublicKey(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    EVP_MD_CTX* ctx = crypto->mdCtxNew();
    // Ed25519 hashes the message itself, so no digest is named.
    bool valid = pkey && ctx && crypto->verifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                 crypto->verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    crypto->mdCtxFree(ctx);
    crypto->keyFree(pkey);
    // A refusal leaves entries in this thread's OpenSSL error queue, which the HTTP client shares.
    if (!valid)
        crypto->clearError();
    return valid;
}
} // namespace

std::string ReleaseSignature::signedText(const std::string& version, const std::string& file, const std::string& sha256,
                                         std::uint64_t size) {
    return std::string(kHeader) + "\nversion " + version + "\nfile " + file + "\nsha256 " + sha256 + "\nsize " +
           std::to_string(size) + "\n";
}

std::optional<ReleaseSignature::PublicKey> ReleaseSignature::decodeKey(std::string_view base64) {
    PublicKey key{};
    auto bytes = decodeBase64(base64, key.size());
    if (!bytes)
        return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool ReleaseSignature::verify(const std::string& version, const std::string& file, const std::string& sha256,
                              std::uint64_t size, const std::string& signature, const std::vector<PublicKey>& trusted) {
    if (!lowerHexDigest(sha256) || version.find('\n') != std::string::npos || file.find('\n') != std::string::npos)
        return false;
    auto bytes = decodeBase64(signature, kSignatureSize);
    if (!bytes)
        return false;
    const std::string text = signedText(version, file, sha256, size);
    for (const auto& key : trusted) {
        if (verifyWith(key, *bytes, text))
            return true;
    }
    return false;
}

const std::vector<ReleaseSignature::PublicKey>& ReleaseSignature::builtInKeys() {
    static const std::vector<PublicKey> keys = [] {
        std::vector<PublicKey> decoded;
        for (const char* text : kBuiltInReleaseKeys) {
            if (auto key = decodeKey(text))
                decoded.push_back(*key);
        }
        return decoded;
    }();
    return keys;
}

// The release manifest: a manifest that reads is a dotted-number version, a relative image
// path without "..", a 64-digit lower-case digest, a size and a signature over those four by a
// trusted key. The seeds are signed with the key below (made for fuzzing; its private half was thrown
// away), so a manifest that still reads after a change names exactly a release that was signed.
#include <string>

#include "FuzzCheck.h"
#include "update/Updater.h"

namespace {
struct Signed {
    const char* version;
    const char* file;
    const char* sha256;
    int64_t size;
};
constexpr Signed kSeedReleases[] = {
    {"1.2.0", "updates/Gaugelet-1.2.0.tar", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1234},
    {"10.0.3", "a/..b/G..tar", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 77},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<ReleaseSignature::PublicKey> trusted = {
        *ReleaseSignature::decodeKey("B0UB47dTIi4yk98nGjJoGCbbMLfvXwQ/ZeapxEQRf2E=")};
    const std::string body(reinterpret_cast<const char*>(data), size);
    // Without a trusted key nothing reads.
    FUZZ_CHECK(!Updater::parseManifest(body, {}));
    auto r = Updater::parseManifest(body, trusted);
    if (!r)
        return 0;
    FUZZ_CHECK(!r->version.empty() && r->version.find_first_not_of("0123456789.") == std::string::npos);
    FUZZ_CHECK(!r->file.empty() && r->file[0] != '/');
    FUZZ_CHECK(("/" + r->file + "/").find("/../") == std::string::npos);
    FUZZ_CHECK(r->sha256.size() == 64 && r->sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    FUZZ_CHECK(r->size > 0 && r->size <= Updater::kMaxImageBytes);
    FUZZ_CHECK(!Updater::isNewer(r->version, r->version));
    bool wasSigned = false;
    for (const auto& s : kSeedReleases)
        wasSigned =
            wasSigned || (r->version == s.version && r->file == s.file && r->sha256 == s.sha256 && r->size == s.size);
    FUZZ_CHECK(wasSigned);
    return 0;
}

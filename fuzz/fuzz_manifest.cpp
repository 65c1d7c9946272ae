// The release manifest: a manifest that reads is a dotted-number version, a relative image
// path without "..", and a 64-digit lower-case digest; anything else reads as no manifest.
#include <string>

#include "FuzzCheck.h"
#include "update/Updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = Updater::parseManifest(std::string(reinterpret_cast<const char*>(data), size));
    if (!r)
        return 0;
    FUZZ_CHECK(!r->version.empty() && r->version.find_first_not_of("0123456789.") == std::string::npos);
    FUZZ_CHECK(!r->file.empty() && r->file[0] != '/');
    FUZZ_CHECK(("/" + r->file + "/").find("/../") == std::string::npos);
    FUZZ_CHECK(r->sha256.size() == 64 && r->sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    FUZZ_CHECK(!Updater::isNewer(r->version, r->version));
    return 0;
}

// The cached statuses as stored in the preferences: whatever decodes re-encodes to a list that
// decodes to the same statuses.
#include <string>

#include "FuzzCheck.h"
#include "core/Models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto decoded = ModelJSON::decodeCache(text);
    if (!decoded)
        return 0;
    auto encoded = ModelJSON::encodeCache(*decoded);
    FUZZ_CHECK(encoded.has_value());
    auto again = ModelJSON::decodeCache(*encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->size() == decoded->size());
    // Dates pass through a double, so compare the re-encoded forms rather than the instants.
    FUZZ_CHECK(ModelJSON::encodeCache(*again) == encoded);
    for (const auto& s : *decoded)
        FUZZ_CHECK(ModelJSON::printForm(s).has_value());
    return 0;
}

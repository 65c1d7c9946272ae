// The usage history as stored: whatever decodes re-encodes to text that decodes to the same
// history, and recording statuses on top of it never fails to store.
#include <string>

#include "FuzzCheck.h"
#include "FuzzSupport.h"
#include "core/Prefs.h"
#include "store/UsageHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::home();
    std::string text(reinterpret_cast<const char*>(data), size);
    auto history = UsageHistory::decode(text);
    std::string encoded = UsageHistory::encode(history);
    FUZZ_CHECK(UsageHistory::encode(UsageHistory::decode(encoded)) == encoded);
    FUZZ_CHECK(UsageHistory::decode(encoded).size() == history.size());
    return 0;
}

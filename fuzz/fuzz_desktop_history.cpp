// The desktop app's usage history: samples come out oldest first, and the status built from
// them has finite figures and can be cached.
#include "FuzzSupport.h"
#include "claude/ClaudeDesktopUsage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto file = FuzzSupport::writeFile("Library/Application Support/Claude/plan-usage-history.json", data, size);
    FUZZ_CHECK(file == ClaudeDesktopUsage::historyFile(FuzzSupport::home()));
    auto list = ClaudeDesktopUsage::samples(file);
    for (size_t i = 1; i < list.size(); ++i)
        FUZZ_CHECK(list[i - 1].date <= list[i].date);
    if (auto s = ClaudeDesktopUsage::desktopStatus())
        FuzzSupport::checkStatus(*s, false); // desktop figures are shown as stored
    return 0;
}

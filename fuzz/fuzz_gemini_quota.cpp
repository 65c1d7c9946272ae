// Code Assist's answers: loadCodeAssist's setup and retrieveUserQuota's buckets. Every window has
// a finite percentage within 0 to 100, a day-long window and an identifier under the prefix; the
// groups are non-empty and the status built from them can be cached and printed.
#include <string_view>

#include "FuzzSupport.h"
#include "gemini/CodeAssist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const TimePoint now = std::chrono::system_clock::time_point(std::chrono::seconds(1780315200));
    if (auto setup = CodeAssist::parseSetup(body)) {
        FUZZ_CHECK(!setup->project || !setup->project->empty());
        if (auto plan = CodeAssist::planOf(setup->tierId))
            FUZZ_CHECK(!plan->empty());
    }
    auto groups = CodeAssist::parseQuota(body, "gemini.fuzz", now);
    if (!groups)
        return 0;
    ProviderStatus s;
    s.providerID = "gemini";
    s.state = ConnectionState::ok;
    s.source = StatusSource::live;
    for (const auto& g : *groups) {
        FUZZ_CHECK(g.title && !g.windows.empty());
        for (const auto& w : g.windows) {
            FUZZ_CHECK(w.usedPercent && *w.usedPercent >= 0 && *w.usedPercent <= 100);
            FUZZ_CHECK(w.windowMinutes == 1440 && w.readAt == now);
            FUZZ_CHECK(w.id.rfind("gemini.fuzz.", 0) == 0 && !w.labelKey.empty());
        }
    }
    s.groups = std::move(*groups);
    FuzzSupport::checkStatus(s);
    return 0;
}

// Arbitrary JSON through the window readers: a window's percentage always lies within 0 to 100,
// its identifier keeps the prefix and its length, when present, names the label.
#include <cmath>
#include <string>

#include "FuzzCheck.h"
#include "core/Dates.h"
#include "core/UsageJSON.h"

using nlohmann::json;

namespace {
void visit(const json& v, int depth) {
    if (depth > 12)
        return;
    if (v.is_object()) {
        const TimePoint event = *Dates::fromUnixSeconds(1.7e9);
        if (auto w = UsageJSON::window(v, event, "fz")) {
            FUZZ_CHECK(w->usedPercent && std::isfinite(*w->usedPercent));
            FUZZ_CHECK(*w->usedPercent >= 0 && *w->usedPercent <= 100);
            FUZZ_CHECK(w->id.rfind("fz.", 0) == 0);
            FUZZ_CHECK(w->labelKey == UsageJSON::windowLabelKey(w->windowMinutes));
            FUZZ_CHECK(!w->tokensUsed && !w->readAt);
        }
        for (const auto& [k, child] : v.items()) {
            if (auto d = UsageJSON::findDict(k, v))
                FUZZ_CHECK(d->is_object());
            visit(child, depth + 1);
        }
    } else if (v.is_array()) {
        for (const auto& child : v)
            visit(child, depth + 1);
    }
    auto n = UsageJSON::number(&v);
    FUZZ_CHECK(!n || std::isfinite(*n));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    json j = json::parse(text, nullptr, false);
    if (!j.is_discarded())
        visit(j, 0);
    if (auto t = Dates::parseISO8601Any(text)) {
        // A parsed date prints and reads back to the same whole second.
        auto again = Dates::parseISO8601(Dates::iso8601(*t), false);
        FUZZ_CHECK(again &&
                   std::chrono::floor<std::chrono::seconds>(*again) == std::chrono::floor<std::chrono::seconds>(*t));
    }
    return 0;
}

// A transcript line stream: every counted line has a non-negative token sum, and an estimate,
// when there is one, counts some tokens and ends in the future.
#include <string_view>

#include "FuzzSupport.h"
#include "claude/ClaudeLocalUsage.h"
#include "core/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (auto line = ClaudeLocalUsage::parseLine(text.substr(start, end - start)))
            FUZZ_CHECK(!line->tokens || *line->tokens >= 0);
        start = end + 1;
    }
    auto dir = FuzzSupport::home() / ".claude/projects";
    FuzzSupport::writeFile(".claude/projects/p/t.jsonl", data, size);
    if (auto e = ClaudeLocalUsage::activeBlock(dir)) {
        FUZZ_CHECK(e->tokens > 0);
        FUZZ_CHECK(e->blockEndsAt > Clock::now());
    }
    return 0;
}

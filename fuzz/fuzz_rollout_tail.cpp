// A session rollout file: any content gives either nothing or a status whose windows are all
// within range and which can be cached; the lossy decoding always yields valid UTF-8.
#include "FuzzSupport.h"
#include "codex/CodexRollouts.h"
#include "core/Clock.h"
#include "core/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto file = FuzzSupport::writeFile("rollout.jsonl", data, size);
    if (auto s = CodexRollouts::snapshot(file, Clock::now()))
        FuzzSupport::checkStatus(*s);
    std::string text = Utf8::lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(Utf8::lossy(text) == text);
    return 0;
}

// A Codex usage answer: the provider either builds a status whose windows are in range, or
// none; the window reader never returns a window out of range.
#include <memory>

#include "FuzzSupport.h"
#include "codex/CodexProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto http = std::make_shared<FuzzSupport::FixedHttp>();
    http->body.assign(reinterpret_cast<const char*>(data), size);
    CodexProvider provider(http);
    CodexProvider::Auth auth{"token", std::string("acct"), std::string("someone@example.com"), "acct"};
    if (auto s = provider.fetchLive(auth))
        FuzzSupport::checkStatus(*s);
    auto j = nlohmann::json::parse(http->body, nullptr, false);
    if (!j.is_discarded())
        for (const auto& w : CodexProvider::windows(j, "codex.acct.general"))
            FUZZ_CHECK(w.usedPercent && *w.usedPercent >= 0 && *w.usedPercent <= 100);
    return 0;
}

// An "auth.json": a credential is only taken with a non-empty token, and the account label
// of its status never holds the full e-mail address.
#include <memory>

#include "FuzzSupport.h"
#include "codex/CodexProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::writeFile(".codex/auth.json", data, size);
    auto http = std::make_shared<FuzzSupport::FixedHttp>();
    http->body = R"({"rate_limit":{"primary_window":{"used_percent":5,"limit_window_seconds":18000}}})";
    CodexProvider provider(http);
    for (const auto& auth : provider.loadAuths()) {
        FUZZ_CHECK(!auth.accessToken.empty());
        if (auto s = provider.fetchLive(auth)) {
            FuzzSupport::checkStatus(*s);
            if (auth.email && s->accountLabel && auth.email->find('@') != std::string::npos && auth.email->size() > 2)
                FUZZ_CHECK(*s->accountLabel != *auth.email || auth.email->front() == '@');
        }
    }
    return 0;
}

// A Claude usage answer: whatever the endpoint says, the provider returns at least one status
// and every one of them is in range and can be cached.
#include <memory>

#include "FuzzSupport.h"
#include "claude/ClaudeProvider.h"
#include "core/Prefs.h"

namespace {
class TokenItem : public KeychainBackend {
public:
    std::vector<Item> listItems() override { return {{"Claude Code-credentials", std::nullopt}}; }
    ReadResult read(const std::string&) override {
        return {Outcome::found, R"({"claudeAiOauth":{"accessToken":"tok","subscriptionType":"pro"}})"};
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool consented = [] {
        FuzzSupport::home();
        return Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    }();
    FUZZ_CHECK(consented);
    auto http = std::make_shared<FuzzSupport::FixedHttp>();
    http->body.assign(reinterpret_cast<const char*>(data), size);
    ClaudeProvider::resetLiveCache();
    ClaudeProvider provider(http, std::make_shared<TokenItem>());
    auto statuses = provider.fetchAll();
    FUZZ_CHECK(!statuses.empty());
    for (const auto& s : statuses)
        FuzzSupport::checkStatus(s);
    return 0;
}

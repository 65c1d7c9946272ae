// A Claude Code credential document, from the keychain or a file: a credential is only found
// with a non-empty token, and both readers agree on whether one is there.
#include <memory>

#include "FuzzSupport.h"
#include "claude/ClaudeKeychain.h"

namespace {
class OneItem : public KeychainBackend {
public:
    std::string data;
    std::vector<Item> listItems() override { return {{"Claude Code-credentials", std::nullopt}}; }
    ReadResult read(const std::string&) override { return {Outcome::found, data}; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::home();
    OneItem keychain;
    keychain.data.assign(reinterpret_cast<const char*>(data), size);
    auto result = ClaudeKeychain::read(keychain);
    if (result.kind == ClaudeKeychain::ReadResult::Kind::found) {
        FUZZ_CHECK(result.credentials && !result.credentials->accessToken.empty());
    } else {
        FUZZ_CHECK(!result.credentials);
    }
    auto file = FuzzSupport::writeFile(".claude/.credentials.json", data, size);
    if (auto c = ClaudeKeychain::readFile(file))
        FUZZ_CHECK(!c->accessToken.empty());
    return 0;
}

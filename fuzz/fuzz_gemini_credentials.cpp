// Gemini CLI's login, as its credentials file and as its keyring item, and its settings: a login
// is only found with a non-empty token, the file on disk reads as the text does, and the keyring
// read agrees with the parser.
#include "FuzzSupport.h"
#include "gemini/GeminiLogin.h"

namespace {
class OneItem : public KeychainBackend {
public:
    std::string data;
    std::vector<Item> listItems() override { return {{GeminiLogin::kKeyringService, std::nullopt}}; }
    ReadResult read(const std::string&) override { return {Outcome::found, data}; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::home();
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto parsed = GeminiLogin::parseFile(text);
    if (parsed)
        FUZZ_CHECK(!parsed->accessToken.empty() && parsed->sourceKey == "file");
    FuzzSupport::writeFile(".gemini/oauth_creds.json", data, size);
    auto read = GeminiLogin::readFile();
    FUZZ_CHECK(read.has_value() == parsed.has_value());
    if (read)
        FUZZ_CHECK(read->accessToken == parsed->accessToken);

    OneItem keychain;
    keychain.data = text;
    auto item = GeminiLogin::readKeyring(keychain);
    auto direct = GeminiLogin::parseKeyringItem(text);
    FUZZ_CHECK(item.credentials.has_value() == direct.has_value());
    FUZZ_CHECK((item.outcome == KeychainBackend::Outcome::found) == direct.has_value());
    if (direct)
        FUZZ_CHECK(!direct->accessToken.empty() && direct->sourceKey == "keyring");

    FuzzSupport::writeFile(".gemini/settings.json", data, size);
    FUZZ_CHECK(GeminiLogin::authKind() == GeminiLogin::parseAuthKind(text));
    return 0;
}

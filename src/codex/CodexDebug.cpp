#include "codex/CodexDebug.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "codex/CodexRollouts.h"
#include "diagnostics/Debug.h"
#include "platform/HttpClient.h"

using nlohmann::json;

namespace {
constexpr std::chrono::seconds kTimeout{15};

struct CodexAuth {
    std::string accessToken;
    std::optional<std::string> accountID;
};

std::optional<CodexAuth> readCodexAuth() {
    std::ifstream in(CodexRollouts::defaultBase() / "auth.json", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    auto tokens = j.find("tokens");
    if (tokens == j.end() || !tokens->is_object())
        return std::nullopt;
    auto access = tokens->find("access_token");
    if (access == tokens->end() || !access->is_string())
        return std::nullopt;
    CodexAuth auth{access->get<std::string>(), std::nullopt};
    auto account = tokens->find("account_id");
    if (account != tokens->end() && account->is_string())
        auth.accountID = account->get<std::string>();
    return auth;
}
} // namespace

void CodexDebug::run(const std::string& base, const PlatformServices& services, std::ostream& out) {
    auto auth = readCodexAuth();
    if (!auth) {
        out << "codex: no auth.json\n";
        return;
    }
    for (const char* path :
         {"/backend-api/wham/usage", "/backend-api/wham/usage?include_all=true", "/backend-api/codex/usage"}) {
        HttpRequest req;
        req.url = base + path;
        req.timeout = kTimeout;
        req.headers = {{"Authorization", "Bearer " + auth->accessToken}, {"Accept", "application/json"}};
        if (auth->accountID)
            req.headers.emplace_back("ChatGPT-Account-Id", *auth->accountID);
        HttpResponse r = services.http->get(req);
        if (!r.completed) {
            out << "codex " << req.url << ": request failed\n";
            continue;
        }
        out << "codex " << req.url << " -> HTTP " << r.status << "\n";
        Debug::printBody("codex payload", r.body, out);
    }
}

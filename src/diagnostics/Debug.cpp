#include "diagnostics/Debug.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>

#include "claude/ClaudeKeychain.h"
#include "codex/CodexRollouts.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Utf8.h"
#include "platform/HttpClient.h"
#include "providers/ProviderRegistry.h"

using nlohmann::json;

namespace {
constexpr std::chrono::seconds kTimeout{15};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isSecretKey(const std::string& key) {
    const auto& keys = Debug::secretKeys();
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return lower(k) == lower(key); });
}

bool validUtf8(const std::string& s) { return Utf8::lossy(s) == s; }

// The start of a body that is not JSON: its first 400 bytes as text, or "<binary>".
std::string bodyPreview(const std::string& body) {
    std::string head = body.substr(0, 400);
    if (validUtf8(head))
        return head;
    // A multi-byte character cut at byte 400 is not binary; drop the partial tail before judging.
    for (size_t cut = 1; cut <= 3 && cut <= head.size(); ++cut) {
        std::string shorter = head.substr(0, head.size() - cut);
        if (validUtf8(shorter) && (static_cast<unsigned char>(head[head.size() - cut]) & 0xC0) == 0xC0)
            return shorter;
    }
    return "<binary>";
}

// Redaction and printing recurse once per level; past the cap a container prints as a marker,
// so that an answer nested thousands deep cannot exhaust the stack.
json redactAt(const json& value, const std::string& key, int depth) {
    if (isSecretKey(key))
        return "<redacted>";
    if ((value.is_object() || value.is_array()) && depth >= Debug::maxDepth)
        return Debug::tooDeep;
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [k, v] : value.items())
            out[k] = redactAt(v, k, depth + 1);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value)
            out.push_back(redactAt(v, "", depth + 1));
        return out;
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        size_t length = Utf8::characters(s).size();
        if (length > 60)
            return "<long:" + std::to_string(length) + ">";
    }
    return value;
}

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

const std::set<std::string>& Debug::secretKeys() {
    static const std::set<std::string> keys = {"access_token",
                                               "refresh_token",
                                               "id_token",
                                               "accessToken",
                                               "refreshToken",
                                               "idToken",
                                               "account_id",
                                               "accountId",
                                               "client_secret",
                                               "authorization",
                                               "cloudaicompanionProject",
                                               "duetProject"};
    return keys;
}

json Debug::redact(const json& value, const std::string& key) { return redactAt(value, key, 0); }

void Debug::printBody(const std::string& label, const std::string& body, std::ostream& out) {
    // Parsing is iterative in nlohmann::json, and so is destroying the document.
    json j = json::parse(body, nullptr, false);
    if (!j.is_discarded())
        dump(label, j, out);
    else
        out << bodyPreview(body) << "\n";
}

void Debug::dump(const std::string& label, const json& value, std::ostream& out) {
    json r = redact(value, "");
    if (r.is_object() || r.is_array())
        out << "--- " << label << " ---\n" << r.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
        out << "--- " << label << " --- " << r.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

void Debug::codex(const PlatformServices& services, std::ostream& out) {
    auto auth = readCodexAuth();
    if (!auth) {
        out << "codex: no auth.json\n";
        return;
    }
    const std::string base = ProviderRegistry::find("codex")->base();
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
        printBody("codex payload", r.body, out);
    }
}

void Debug::claude(const PlatformServices& services, std::ostream& out) {
    auto service = services.keychain ? ClaudeKeychain::findServiceName(*services.keychain) : std::nullopt;
    out << "keychain service: " << service.value_or("<none>") << "\n";
    auto result = services.keychain ? ClaudeKeychain::read(*services.keychain) : ClaudeKeychain::ReadResult::absent();
    if (result.kind != ClaudeKeychain::ReadResult::Kind::found || !result.credentials) {
        out << "claude: no credentials readable\n";
        return;
    }
    const auto& c = *result.credentials;
    out << "expiresAt: " << (c.expiresAt ? Dates::iso8601(*c.expiresAt) : "nil")
        << " (expired: " << (c.expiresAt && *c.expiresAt < Clock::now() ? "true" : "false")
        << ") \u00b7 plan: " << c.subscriptionType.value_or("nil") << "\n";
    auto chars = Utf8::characters(c.accessToken);
    std::string prefix;
    for (size_t i = 0; i < chars.size() && i < 8; ++i)
        prefix += chars[i];
    out << "token length: " << chars.size() << ", prefix: " << prefix << "\u2026\n";

    struct Probe {
        const char* path;
        const char* agent;
        bool version;
    };
    const Probe probes[] = {{"/api/oauth/usage", "claude-code/2.1.0", false},
                            {"/api/oauth/usage", "claude-cli/2.1.0 (external, cli)", true},
                            {"/api/oauth/profile", "claude-code/2.1.0", false}};
    const std::string base = ProviderRegistry::find("claude")->base();
    for (const auto& p : probes) {
        HttpRequest req;
        req.url = base + p.path;
        req.timeout = kTimeout;
        req.headers = {{"Authorization", "Bearer " + c.accessToken},
                       {"Accept", "application/json"},
                       {"anthropic-beta", "oauth-2025-04-20"},
                       {"User-Agent", p.agent}};
        if (p.version)
            req.headers.emplace_back("anthropic-version", "2023-06-01");
        HttpResponse r = services.http->get(req);
        if (!r.completed) {
            out << "claude " << req.url << ": request failed\n";
            continue;
        }
        out << "claude " << req.url << " [" << p.agent << "] -> HTTP " << r.status << "\n";
        printBody("claude payload", r.body, out);
    }
}

void Debug::run(const std::string& which, const PlatformServices& services, std::ostream& out) {
    for (const auto& entry : ProviderRegistry::all())
        if (which == entry.id || which == "all")
            entry.debugDump(services, out);
    out.flush();
}

#include "CodexProvider.h"

#include <algorithm>

#include "codex/Accounts.h"
#include "codex/CodexDebug.h"
#include "codex/CodexRollouts.h"
#include "core/AccountEmail.h"
#include "core/Clock.h"
#include "core/Posix.h"
#include "core/UsageJSON.h"
#include "platform/Endpoints.h"
#include "platform/HttpClient.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// A credential file is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxCredentialBytes = 4 * 1024 * 1024;

std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> maskedLabel(const std::optional<std::string>& email) {
    if (!email)
        return std::nullopt;
    return AccountEmail::mask(*email);
}

ProviderStatus placeholder(const std::string& accountID, std::optional<std::string> label, const char* noteKey) {
    ProviderStatus s;
    s.providerID = "codex";
    s.accountID = accountID;
    s.accountLabel = std::move(label);
    s.source = StatusSource::localEstimate;
    s.lastUpdated = Clock::now();
    s.state = ConnectionState::notConnected;
    s.noteKey = noteKey;
    return s;
}
} // namespace

ProviderEntry CodexProvider::registryEntry() {
    ProviderEntry e;
    e.id = "codex";
    e.shortName = "Codex";
    e.displayName = "ChatGPT \u00B7 Codex";
    e.launcherNames = {"ChatGPT", "OpenAI ChatGPT", "Codex"};
    e.drawnGlyph.strokes = {{{8, 15}, {11.5, 12}, {8, 9}}, {{13.5, 9}, {16.5, 9}}}; // a prompt sign
    e.baseEnv = kBaseEnv;
    e.builtInBase = kBuiltInBase;
    e.make = [](const PlatformServices& services) { return std::make_shared<CodexProvider>(services.http); };
    e.debugDump = [](const PlatformServices& services, std::ostream& out) {
        CodexDebug::run(Endpoints::resolve(kBaseEnv, kBuiltInBase), services, out);
    };
    return e;
}

CodexProvider::CodexProvider(std::shared_ptr<HttpClient> http, std::chrono::milliseconds requestTimeout)
    : http_(std::move(http)), timeout_(requestTimeout) {}

std::vector<CodexProvider::Auth> CodexProvider::loadAuths() const {
    std::vector<Auth> auths;
    for (const auto& path : Accounts::codexAuthFiles()) {
        auto text = Posix::readRegularFile(path, kMaxCredentialBytes);
        if (!text)
            continue;
        json file = json::parse(*text, nullptr, false);
        if (!file.is_object())
            continue;
        auto tokens = file.find("tokens");
        if (tokens == file.end() || !tokens->is_object())
            continue;
        auto access = stringMember(*tokens, "access_token");
        if (!access || access->empty())
            continue;

        Auth auth;
        auth.accessToken = std::move(*access);
        if (auto idToken = stringMember(*tokens, "id_token"))
            auth.email = AccountEmail::fromJWT(*idToken);
        if (!auth.email)
            auth.email = AccountEmail::find(file);
        auth.accountId = stringMember(*tokens, "account_id");
        if (auth.accountId) {
            auth.key = *auth.accountId;
        } else {
            std::error_code ec;
            fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
            auth.key = (ec ? path : abs).lexically_normal().string();
        }
        auths.push_back(std::move(auth));
    }
    return auths;
}

std::vector<LimitWindow> CodexProvider::windows(const json& rateLimit, const std::string& idPrefix) {
    std::vector<LimitWindow> out;
    if (!rateLimit.is_object())
        return out;
    const TimePoint now = Clock::now();
    for (const char* key : {"primary_window", "secondary_window", "primary", "secondary"}) {
        auto it = rateLimit.find(key);
        if (it == rateLimit.end() || !it->is_object())
            continue;
        if (auto w = UsageJSON::window(*it, now, idPrefix))
            out.push_back(std::move(*w));
    }
    std::stable_sort(out.begin(), out.end(), [](const LimitWindow& a, const LimitWindow& b) {
        return a.windowMinutes.value_or(0) < b.windowMinutes.value_or(0);
    });
    return out;
}

std::optional<ProviderStatus> CodexProvider::fetchLive(const Auth& auth) const {
    if (!http_)
        return std::nullopt;
    HttpRequest request;
    request.url = Endpoints::resolve(kBaseEnv, kBuiltInBase) + "/backend-api/wham/usage";
    request.timeout = timeout_;
    request.headers = {{"Authorization", "Bearer " + auth.accessToken},
                       {"Accept", "application/json"},
                       {"User-Agent", "Gaugelet/1.0"}};
    if (auth.accountId)
        request.headers.emplace_back("ChatGPT-Account-Id", *auth.accountId);

    HttpResponse response = http_->get(request);
    if (!response.completed || response.status != 200)
        return std::nullopt;
    json body = json::parse(response.body, nullptr, false);
    if (!body.is_object())
        return std::nullopt;

    const std::string prefix = "codex." + auth.key;
    std::vector<LimitGroup> groups;
    if (auto main = body.find("rate_limit"); main != body.end() && main->is_object()) {
        auto ws = windows(*main, prefix + ".general");
        if (!ws.empty())
            groups.push_back(LimitGroup{std::nullopt, std::move(ws)});
    }
    if (auto extra = body.find("additional_rate_limits"); extra != body.end() && extra->is_array()) {
        bool allObjects = std::all_of(extra->begin(), extra->end(), [](const json& e) { return e.is_object(); });
        if (allObjects) {
            for (const auto& limit : *extra) {
                std::string name = stringMember(limit, "limit_name")
                                       .value_or(stringMember(limit, "metered_feature").value_or("\u2014"));
                auto rl = limit.find("rate_limit");
                if (rl == limit.end() || !rl->is_object())
                    continue;
                auto ws = windows(*rl, prefix + "." + name);
                if (!ws.empty())
                    groups.push_back(LimitGroup{name, std::move(ws)});
            }
        }
    }
    if (groups.empty())
        return std::nullopt;

    ProviderStatus s;
    s.providerID = "codex";
    s.accountID = auth.key;
    if (auto email = stringMember(body, "email"))
        s.accountLabel = AccountEmail::mask(*email);
    else
        s.accountLabel = maskedLabel(auth.email);
    s.groups = std::move(groups);
    s.planType = stringMember(body, "plan_type");
    s.source = StatusSource::live;
    s.lastUpdated = Clock::now();
    s.state = ConnectionState::ok;
    return s;
}

std::vector<ProviderStatus> CodexProvider::fetchAll() {
    const std::vector<Auth> auths = loadAuths();
    if (auths.empty()) {
        if (auto snap = CodexRollouts::latestSnapshot(CodexRollouts::defaultBase())) {
            snap->accountID = "rollout";
            return {std::move(*snap)};
        }
        return {placeholder("", std::nullopt, "state.notConnected.codex")};
    }

    std::vector<ProviderStatus> out;
    for (const auto& auth : auths) {
        if (auto live = fetchLive(auth)) {
            out.push_back(std::move(*live));
            continue;
        }
        auto label = maskedLabel(auth.email);
        if (auths.size() == 1) {
            if (auto snap = CodexRollouts::latestSnapshot(CodexRollouts::defaultBase())) {
                snap->accountID = auth.key;
                snap->accountLabel = label;
                snap->noteKey = "state.expiredToken.codex";
                out.push_back(std::move(*snap));
                continue;
            }
        }
        out.push_back(placeholder(auth.key, std::move(label), "state.expiredToken.codex"));
    }
    return out;
}

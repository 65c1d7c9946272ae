#include "claude/ClaudeProvider.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "claude/ClaudeDebug.h"
#include "claude/ClaudeDesktopUsage.h"
#include "claude/CredentialFiles.h"
#include "core/AccountEmail.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "core/UsageJSON.h"
#include "platform/Endpoints.h"

using nlohmann::json;

namespace {
struct WindowRow {
    const char* member;
    const char* labelKey;
    int64_t minutes;
};

constexpr WindowRow kWindows[] = {
    {"five_hour", "window.5h", 300},
    {"seven_day", "window.week", 10080},
    {"seven_day_opus", "window.weekOpus", 10080},
    {"seven_day_sonnet", "window.weekSonnet", 10080},
};

// Shared by every provider object: the store and the settings window reset them from the main
// thread while a fetch may be running, so all access goes through one lock.
struct LiveCache {
    std::mutex mutex;
    std::map<std::string, Clock::TimePoint> lastLiveAttempt;
    std::map<std::string, ProviderStatus> lastLiveStatus;
};

LiveCache& liveCache() {
    // Never destroyed: a fetch may still run on a worker thread while the process exits.
    static LiveCache& cache = *new LiveCache;
    return cache;
}

std::optional<Clock::TimePoint> resetTime(const json& window) {
    auto it = window.find("resets_at");
    if (it == window.end())
        return std::nullopt;
    if (it->is_string())
        return Dates::parseISO8601Any(it->get_ref<const std::string&>());
    if (auto seconds = UsageJSON::number(&*it))
        return Dates::fromUnixSeconds(*seconds);
    return std::nullopt;
}

std::vector<LimitWindow> windowsFrom(const json& body, const std::string& sourceKey) {
    std::vector<LimitWindow> windows;
    for (const auto& row : kWindows) {
        auto it = body.find(row.member);
        if (it == body.end() || !it->is_object())
            continue;
        auto utilization = UsageJSON::number(*it, "utilization");
        if (!utilization)
            continue;
        LimitWindow w;
        w.id = "claude." + sourceKey + "." + row.member;
        w.labelKey = row.labelKey;
        w.windowMinutes = row.minutes;
        w.usedPercent = std::clamp(*utilization, 0.0, 100.0);
        w.resetsAt = resetTime(*it);
        windows.push_back(std::move(w));
    }
    return windows;
}
} // namespace

ProviderEntry ClaudeProvider::registryEntry() {
    ProviderEntry e;
    e.id = "claude";
    e.shortName = "Claude";
    e.displayName = "Claude";
    e.launcherNames = {"Claude"};
    e.drawnGlyph.letter = "C";
    e.consentKey = Prefs::Keys::claudeKeychainConsent;
    e.consentGatesFetch = true;
    e.connectKey = "claude.connect";
    e.consentHintKey = "claude.keychainHint";
    e.consentSettingKey = "settings.claudeCredential";
    e.consentSettingHintKey = "settings.claudeCredentialHint";
    e.forgetRecentAnswers = &ClaudeProvider::resetLiveCache;
    e.baseEnv = kBaseEnv;
    e.builtInBase = kBuiltInBase;
    e.make = [](const PlatformServices& services) {
        return std::make_shared<ClaudeProvider>(services.http, services.keychain);
    };
    e.debugDump = [](const PlatformServices& services, std::ostream& out) {
        ClaudeDebug::run(Endpoints::resolve(kBaseEnv, kBuiltInBase), services, out);
    };
    return e;
}

ClaudeProvider::ClaudeProvider(std::shared_ptr<HttpClient> http, std::shared_ptr<KeychainBackend> keychain,
                               std::chrono::milliseconds timeout)
    : http_(std::move(http)), keychain_(std::move(keychain)), timeout_(timeout) {}

void ClaudeProvider::resetLiveCache() {
    auto& cache = liveCache();
    std::lock_guard lock(cache.mutex);
    cache.lastLiveAttempt.clear();
    cache.lastLiveStatus.clear();
}

std::vector<ProviderStatus> ClaudeProvider::fetchAll() {
    // Listing reads no secret and never prompts, so it runs even without consent: the card can
    // then invite the user to connect.
    const std::vector<std::string> services =
        keychain_ ? ClaudeKeychain::allServiceNames(*keychain_) : std::vector<std::string>{};
    const std::vector<std::filesystem::path> files = ClaudeCredentialFiles::present();
    const bool sourceExists = !services.empty() || !files.empty();

    std::vector<ProviderStatus> result;
    if (Prefs::boolean(Prefs::Keys::claudeKeychainConsent)) {
        for (const auto& service : services) {
            auto read = ClaudeKeychain::read(*keychain_, service);
            if (read.kind == ClaudeKeychain::ReadResult::Kind::denied) {
                Prefs::setBool(Prefs::Keys::claudeKeychainConsent, false);
                continue;
            }
            if (read.kind != ClaudeKeychain::ReadResult::Kind::found)
                continue;
            if (auto status = liveStatus(*read.credentials))
                result.push_back(std::move(*status));
        }
        for (const auto& file : files) {
            if (auto creds = ClaudeKeychain::readFile(file)) {
                if (auto status = liveStatus(*creds))
                    result.push_back(std::move(*status));
            }
        }
    }
    if (!result.empty())
        return result;

    // Read again: a refusal above counts as missing consent.
    const bool consentMissing = sourceExists && !Prefs::boolean(Prefs::Keys::claudeKeychainConsent);
    if (auto desktop = desktopStatus()) {
        if (consentMissing)
            desktop->noteKey = "claude.connectHint";
        return {std::move(*desktop)};
    }
    if (consentMissing)
        return {placeholder(ConnectionState::needsConsent, std::nullopt)};
    return {placeholder(ConnectionState::notConnected, "state.notConnected.claude")};
}

std::optional<ProviderStatus> ClaudeProvider::liveStatus(const ClaudeKeychain::Credentials& creds) {
    auto& cache = liveCache();
    const std::string& key = creds.sourceKey;
    {
        std::lock_guard lock(cache.mutex);
        const auto now = Clock::now();
        auto status = cache.lastLiveStatus.find(key);
        auto attempt = cache.lastLiveAttempt.find(key);
        if (status != cache.lastLiveStatus.end() && attempt != cache.lastLiveAttempt.end()) {
            const auto elapsed = now - attempt->second;
            // An attempt "in the future" means the clock was set back: ask again rather than
            // serve an old answer until the clock catches up.
            if (elapsed >= Clock::TimePoint::duration::zero() && elapsed < kThrottle)
                return status->second;
        }
        cache.lastLiveAttempt[key] = now;
    }

    auto status = fetchLive(creds);

    std::lock_guard lock(cache.mutex);
    if (status)
        cache.lastLiveStatus[key] = *status;
    else
        cache.lastLiveStatus.erase(key);
    return status;
}

std::optional<ProviderStatus> ClaudeProvider::fetchLive(const ClaudeKeychain::Credentials& creds) {
    if (!http_)
        return std::nullopt;
    HttpRequest request;
    request.url = Endpoints::resolve(kBaseEnv, kBuiltInBase) + "/api/oauth/usage";
    request.headers = {
        {"Authorization", "Bearer " + creds.accessToken},
        {"anthropic-beta", "oauth-2025-04-20"},
        {"Accept", "application/json"},
        {"User-Agent", "claude-code/2.1.0"},
    };
    request.timeout = timeout_;

    HttpResponse response = http_->get(request);
    if (!response.completed || response.status != 200)
        return std::nullopt;
    json body = json::parse(response.body, nullptr, false);
    if (!body.is_object())
        return std::nullopt;

    auto windows = windowsFrom(body, creds.sourceKey);
    if (windows.empty())
        return std::nullopt;

    ProviderStatus status;
    status.providerID = id();
    status.accountID = creds.sourceKey;
    std::optional<std::string> email = AccountEmail::find(body, 0);
    if (!email)
        email = creds.email;
    if (email)
        status.accountLabel = AccountEmail::mask(*email);
    status.groups = {LimitGroup{std::nullopt, std::move(windows)}};
    status.planType = creds.subscriptionType;
    status.source = StatusSource::live;
    status.lastUpdated = Clock::now();
    status.state = ConnectionState::ok;
    return status;
}

std::optional<ProviderStatus> ClaudeProvider::desktopStatus() const { return ClaudeDesktopUsage::desktopStatus(); }

ProviderStatus ClaudeProvider::placeholder(ConnectionState state, std::optional<std::string> noteKey) const {
    ProviderStatus s;
    s.providerID = id();
    s.accountID = "";
    s.source = StatusSource::localEstimate;
    s.lastUpdated = Clock::now();
    s.state = state;
    s.noteKey = std::move(noteKey);
    return s;
}

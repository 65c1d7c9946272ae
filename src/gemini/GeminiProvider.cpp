#include "gemini/GeminiProvider.h"

#include "core/AccountEmail.h"
#include "core/Clock.h"
#include "core/Environment.h"
#include "core/Prefs.h"
#include "gemini/CodeAssist.h"
#include "gemini/GeminiDebug.h"
#include "platform/Endpoints.h"

ProviderEntry GeminiProvider::registryEntry() {
    ProviderEntry e;
    e.id = "gemini";
    e.shortName = "Gemini";
    e.displayName = "Gemini CLI";
    e.launcherNames = {"Gemini", "Gemini CLI", "Google Gemini"};
    e.drawnGlyph.strokes = {{{12, 19},
                             {13.2, 13.2},
                             {19, 12},
                             {13.2, 10.8},
                             {12, 5},
                             {10.8, 10.8},
                             {5, 12},
                             {10.8, 13.2},
                             {12, 19}}}; // a four-pointed spark
    e.consentKey = kConsentKey;
    e.connectKey = "gemini.connect";
    e.consentHintKey = "gemini.keyringHint";
    e.consentSettingKey = "settings.geminiCredential";
    e.consentSettingHintKey = "settings.geminiCredentialHint";
    e.baseEnv = kBaseEnv;
    e.builtInBase = kBuiltInBase;
    e.make = [](const PlatformServices& services) {
        return std::make_shared<GeminiProvider>(services.http, services.keychain);
    };
    e.debugDump = [](const PlatformServices& services, std::ostream& out) {
        GeminiDebug::run(Endpoints::resolve(kBaseEnv, kBuiltInBase), services, out);
    };
    return e;
}

GeminiProvider::GeminiProvider(std::shared_ptr<HttpClient> http, std::shared_ptr<KeychainBackend> keychain,
                               std::chrono::milliseconds timeout)
    : http_(std::move(http)), keychain_(std::move(keychain)), timeout_(timeout) {}

std::optional<GeminiLogin::Credentials> GeminiProvider::login(bool& waitsForConsent) const {
    waitsForConsent = false;
    if (auto file = GeminiLogin::readFile())
        return file;
    // Listing reads no secret and never prompts, so it runs even without consent: the card can
    // then invite the user to connect.
    if (!keychain_ || !GeminiLogin::keyringItemExists(*keychain_))
        return std::nullopt;
    if (!Prefs::boolean(kConsentKey)) {
        waitsForConsent = true;
        return std::nullopt;
    }
    auto read = GeminiLogin::readKeyring(*keychain_);
    if (read.outcome == KeychainBackend::Outcome::denied) {
        Prefs::setBool(kConsentKey, false);
        waitsForConsent = true;
    }
    return read.credentials;
}

std::vector<ProviderStatus> GeminiProvider::fetchAll() {
    switch (GeminiLogin::authKind()) {
    case GeminiLogin::AuthKind::apiKey: return {placeholder(ConnectionState::notConnected, "state.gemini.apiKey")};
    case GeminiLogin::AuthKind::vertex: return {placeholder(ConnectionState::notConnected, "state.gemini.vertex")};
    default: break;
    }
    bool waitsForConsent = false;
    auto creds = login(waitsForConsent);
    if (!creds)
        return {waitsForConsent ? placeholder(ConnectionState::needsConsent, std::nullopt)
                                : placeholder(ConnectionState::notConnected, "state.notConnected.gemini")};
    const std::string accountID = creds->email.value_or("google");
    if (creds->expiresAt && *creds->expiresAt <= Clock::now())
        return {lastFiguresOr(accountID, ConnectionState::ok, "state.expiredToken.gemini")};
    return {fetchLive(*creds)};
}

ProviderStatus GeminiProvider::fetchLive(const GeminiLogin::Credentials& creds) const {
    const std::string accountID = creds.email.value_or("google");
    if (!http_)
        return lastFiguresOr(accountID, ConnectionState::ok, "state.gemini.unreachable");
    const std::string base = Endpoints::resolve(kBaseEnv, kBuiltInBase);
    // The project the user set for the CLI, as the CLI itself reads it.
    auto chosenProject = Environment::nonEmpty("GOOGLE_CLOUD_PROJECT");
    if (!chosenProject)
        chosenProject = Environment::nonEmpty("GOOGLE_CLOUD_PROJECT_ID");

    const auto failed = [&](CodeAssist::Failure failure) {
        switch (failure) {
        case CodeAssist::Failure::refused:
            return lastFiguresOr(accountID, ConnectionState::ok, "state.expiredToken.gemini");
        case CodeAssist::Failure::rateLimited:
            return lastFiguresOr(accountID, ConnectionState::rateLimited, "state.rateLimited");
        default: return lastFiguresOr(accountID, ConnectionState::ok, "state.gemini.unreachable");
        }
    };

    auto load = CodeAssist::call(*http_, base, "loadCodeAssist", creds.accessToken,
                                 CodeAssist::loadRequest(chosenProject), timeout_);
    if (load.failure != CodeAssist::Failure::none)
        return failed(load.failure);
    auto setup = CodeAssist::parseSetup(load.body);
    if (!setup)
        return failed(CodeAssist::Failure::unreachable);
    const auto project = setup->project ? setup->project : chosenProject;
    if (!project)
        return placeholder(ConnectionState::notConnected, "state.gemini.noProject");

    auto quota = CodeAssist::call(*http_, base, "retrieveUserQuota", creds.accessToken,
                                  CodeAssist::quotaRequest(*project), timeout_);
    if (quota.failure != CodeAssist::Failure::none)
        return failed(quota.failure);
    const TimePoint now = Clock::now();
    auto groups = CodeAssist::parseQuota(quota.body, "gemini." + accountID, now);
    if (!groups)
        return failed(CodeAssist::Failure::unreachable);

    ProviderStatus s;
    s.providerID = id();
    s.accountID = accountID;
    if (creds.email)
        s.accountLabel = AccountEmail::mask(*creds.email);
    s.groups = std::move(*groups);
    s.planType = CodeAssist::planOf(setup->tierId);
    s.source = StatusSource::live;
    s.lastUpdated = now;
    s.state = ConnectionState::ok;
    if (s.groups.empty())
        s.noteKey = "state.gemini.noQuotas";
    return s;
}

ProviderStatus GeminiProvider::lastFiguresOr(const std::string& accountID, ConnectionState state,
                                             const char* noteKey) const {
    // The figures of the last refresh, as the program cached them: kept, with their reading
    // times, rather than replaced by nothing.
    if (auto data = Prefs::data(Prefs::Keys::cachedStatusJSON))
        if (auto cached = ModelJSON::decodeCache(*data))
            for (auto& s : *cached)
                if (s.providerID == id() && s.accountID == accountID && !s.groups.empty()) {
                    s.state = state;
                    s.noteKey = noteKey;
                    return s;
                }
    // Nothing to keep: the card shows the note alone, dimmed unless the service is only busy.
    ProviderStatus s = placeholder(state == ConnectionState::ok ? ConnectionState::notConnected : state, noteKey);
    s.accountID = accountID;
    return s;
}

ProviderStatus GeminiProvider::placeholder(ConnectionState state, std::optional<std::string> noteKey) const {
    ProviderStatus s;
    s.providerID = id();
    s.accountID = "";
    s.source = StatusSource::live;
    s.lastUpdated = Clock::now();
    s.state = state;
    s.noteKey = std::move(noteKey);
    return s;
}

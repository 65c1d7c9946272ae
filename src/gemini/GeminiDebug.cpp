#include "gemini/GeminiDebug.h"

#include <ostream>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Environment.h"
#include "diagnostics/Debug.h"
#include "gemini/CodeAssist.h"
#include "gemini/GeminiLogin.h"
#include "platform/HttpClient.h"

namespace {
constexpr std::chrono::seconds kTimeout{15};

const char* kindName(GeminiLogin::AuthKind kind) {
    switch (kind) {
    case GeminiLogin::AuthKind::google: return "google";
    case GeminiLogin::AuthKind::apiKey: return "api key";
    case GeminiLogin::AuthKind::vertex: return "vertex ai";
    case GeminiLogin::AuthKind::other: return "other";
    case GeminiLogin::AuthKind::unset: break;
    }
    return "<unset>";
}
} // namespace

void GeminiDebug::run(const std::string& base, const PlatformServices& services, std::ostream& out) {
    out << "gemini sign-in: " << kindName(GeminiLogin::authKind()) << "\n";
    auto creds = GeminiLogin::readFile();
    if (!creds && services.keychain)
        creds = GeminiLogin::readKeyring(*services.keychain).credentials;
    if (!creds) {
        out << "gemini: no credentials readable\n";
        return;
    }
    out << "source: " << creds->sourceKey
        << " \u00b7 expiresAt: " << (creds->expiresAt ? Dates::iso8601(*creds->expiresAt) : "nil")
        << " (expired: " << (creds->expiresAt && *creds->expiresAt <= Clock::now() ? "true" : "false") << ")"
        << " \u00b7 token length: " << creds->accessToken.size() << "\n";
    if (!services.http)
        return;

    auto chosen = Environment::nonEmpty("GOOGLE_CLOUD_PROJECT");
    std::optional<std::string> project = chosen;
    for (const char* method : {"loadCodeAssist", "retrieveUserQuota"}) {
        const bool load = std::string(method) == "loadCodeAssist";
        if (!load && !project) {
            out << "gemini " << method << ": no project to ask about\n";
            break;
        }
        HttpRequest req;
        req.url = base + "/v1internal:" + method;
        req.timeout = kTimeout;
        req.headers = {{"Authorization", "Bearer " + creds->accessToken},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"}};
        req.postBody = load ? CodeAssist::loadRequest(chosen) : CodeAssist::quotaRequest(*project);
        HttpResponse r = services.http->get(req);
        if (!r.completed) {
            out << "gemini " << req.url << ": request failed\n";
            break;
        }
        out << "gemini " << req.url << " -> HTTP " << r.status << "\n";
        Debug::printBody("gemini payload", r.body, out);
        if (load && r.status == 200)
            if (auto setup = CodeAssist::parseSetup(r.body); setup && setup->project)
                project = setup->project;
    }
}

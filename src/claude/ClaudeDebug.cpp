#include "claude/ClaudeDebug.h"

#include <chrono>
#include <ostream>

#include "claude/ClaudeKeychain.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Utf8.h"
#include "diagnostics/Debug.h"
#include "platform/HttpClient.h"

namespace {
constexpr std::chrono::seconds kTimeout{15};
} // namespace

void ClaudeDebug::run(const std::string& base, const PlatformServices& services, std::ostream& out) {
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
        Debug::printBody("claude payload", r.body, out);
    }
}

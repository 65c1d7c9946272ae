#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Models.h"

class HttpClient;

// Google's Code Assist service as Gemini CLI calls it: loadCodeAssist names the user's project
// and tier, retrieveUserQuota the per-model quota buckets of that project. Both are POSTs of JSON
// to <base>/v1internal:<method> with the login's bearer token.
namespace CodeAssist {
struct Setup {
    std::optional<std::string> project; // absent: the answer names none
    std::optional<std::string> tierId;  // "free-tier", "standard-tier", ...
};

// How a call ended: an answer to read, or why there is none.
enum class Failure { none, refused, rateLimited, unreachable };

struct Reply {
    Failure failure = Failure::unreachable;
    std::string body; // when failure is none
};

// The request bodies, as the CLI sends them; `project` is the one the user set for the CLI
// (GOOGLE_CLOUD_PROJECT), if any.
std::string loadRequest(const std::optional<std::string>& project);
std::string quotaRequest(const std::string& project);

Reply call(HttpClient& http, const std::string& base, const std::string& method, const std::string& accessToken,
           const std::string& body, std::chrono::milliseconds timeout);

// loadCodeAssist's answer; nothing when it is not a JSON object.
std::optional<Setup> parseSetup(std::string_view body);
// The tier as a plan: the tier id without its "-tier" ending ("free-tier" reads "free").
std::optional<std::string> planOf(const std::optional<std::string>& tierId);

// retrieveUserQuota's buckets as windows, grouped as people name the models (Pro, Flash, Flash
// Lite, then any other model on its own), each group's windows in model order. A bucket is a day
// long; used percent = 100 x (1 - remaining fraction), the fraction held to 0...1. Buckets without
// a model or a fraction are left out. Nothing when the answer is not a JSON object.
std::optional<std::vector<LimitGroup>> parseQuota(std::string_view body, const std::string& idPrefix, TimePoint readAt);
} // namespace CodeAssist

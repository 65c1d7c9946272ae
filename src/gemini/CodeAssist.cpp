#include "gemini/CodeAssist.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/Dates.h"
#include "core/UsageJSON.h"
#include "platform/HttpClient.h"

using nlohmann::json;

namespace {
constexpr int64_t kDayMinutes = 1440;
// The answers are a few kilobytes.
constexpr std::uint64_t kMaxAnswerBytes = 1024 * 1024;

std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The family a model belongs to, with its place among the families.
std::pair<int, std::string> familyOf(const std::string& model) {
    const std::string m = lower(model);
    if (m.find("flash-lite") != std::string::npos)
        return {2, "Flash Lite"};
    if (m.find("flash") != std::string::npos)
        return {1, "Flash"};
    if (m.find("pro") != std::string::npos)
        return {0, "Pro"};
    return {3, model};
}
} // namespace

std::string CodeAssist::loadRequest(const std::optional<std::string>& project) {
    json metadata = {{"ideType", "IDE_UNSPECIFIED"}, {"platform", "PLATFORM_UNSPECIFIED"}, {"pluginType", "GEMINI"}};
    json body = json::object();
    if (project) {
        body["cloudaicompanionProject"] = *project;
        metadata["duetProject"] = *project;
    }
    body["metadata"] = std::move(metadata);
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string CodeAssist::quotaRequest(const std::string& project) {
    return json{{"project", project}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

CodeAssist::Reply CodeAssist::call(HttpClient& http, const std::string& base, const std::string& method,
                                   const std::string& accessToken, const std::string& body,
                                   std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = base + "/v1internal:" + method;
    request.timeout = timeout;
    request.maxBytes = kMaxAnswerBytes;
    request.headers = {{"Authorization", "Bearer " + accessToken},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", "Gaugelet/1.0"}};
    request.postBody = body;
    HttpResponse response = http.get(request);
    Reply reply;
    if (!response.completed)
        reply.failure = Failure::unreachable;
    else if (response.status == 401 || response.status == 403)
        reply.failure = Failure::refused;
    else if (response.status == 429)
        reply.failure = Failure::rateLimited;
    else if (response.status != 200)
        reply.failure = Failure::unreachable;
    else {
        reply.failure = Failure::none;
        reply.body = std::move(response.body);
    }
    return reply;
}

std::optional<CodeAssist::Setup> CodeAssist::parseSetup(std::string_view body) {
    json answer = json::parse(body, nullptr, false);
    if (!answer.is_object())
        return std::nullopt;
    Setup setup;
    setup.project = stringMember(answer, "cloudaicompanionProject");
    if (setup.project && setup.project->empty())
        setup.project.reset();
    if (auto tier = answer.find("currentTier"); tier != answer.end() && tier->is_object())
        setup.tierId = stringMember(*tier, "id");
    return setup;
}

std::optional<std::string> CodeAssist::planOf(const std::optional<std::string>& tierId) {
    if (!tierId || tierId->empty())
        return std::nullopt;
    const std::string suffix = "-tier";
    std::string plan = *tierId;
    if (plan.size() > suffix.size() && plan.compare(plan.size() - suffix.size(), suffix.size(), suffix) == 0)
        plan.erase(plan.size() - suffix.size());
    return plan;
}

std::optional<std::vector<LimitGroup>> CodeAssist::parseQuota(std::string_view body, const std::string& idPrefix,
                                                              TimePoint readAt) {
    json answer = json::parse(body, nullptr, false);
    if (!answer.is_object())
        return std::nullopt;
    // Family place and title -> windows keyed by model and token type, so each group reads in
    // model order and a repeated bucket counts once.
    std::map<std::pair<int, std::string>, std::map<std::string, LimitWindow>> families;
    auto buckets = answer.find("buckets");
    if (buckets != answer.end() && buckets->is_array()) {
        for (const auto& bucket : *buckets) {
            if (!bucket.is_object())
                continue;
            auto model = stringMember(bucket, "modelId");
            auto fraction = UsageJSON::number(bucket, "remainingFraction");
            if (!model || model->empty() || !fraction)
                continue;
            const auto tokenType = stringMember(bucket, "tokenType");
            const std::string key = *model + (tokenType ? "." + *tokenType : std::string());
            auto& windows = families[familyOf(*model)];
            if (windows.count(key))
                continue;
            LimitWindow w;
            w.id = idPrefix + "." + key;
            w.labelKey = *model;
            // 100 - 100f rather than 100(1 - f): a fraction such as 0.9 then reads as exactly 10.
            w.usedPercent = 100.0 - 100.0 * std::clamp(*fraction, 0.0, 1.0);
            if (auto reset = stringMember(bucket, "resetTime"))
                w.resetsAt = Dates::parseISO8601Any(*reset);
            w.windowMinutes = kDayMinutes;
            w.readAt = readAt;
            windows.emplace(key, std::move(w));
        }
    }
    std::vector<LimitGroup> groups;
    for (auto& [family, windows] : families) {
        LimitGroup g;
        g.title = family.second;
        for (auto& [key, w] : windows)
            g.windows.push_back(std::move(w));
        groups.push_back(std::move(g));
    }
    return groups;
}

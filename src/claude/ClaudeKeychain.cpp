#include "claude/ClaudeKeychain.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/AccountEmail.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "core/UsageJSON.h"

using nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

namespace {
// A credential document is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

struct Entry {
    std::string service;
    TimePoint modified;
};

std::vector<Entry> matchingItems(KeychainBackend& keychain) {
    std::vector<Entry> entries;
    bool plainName = false;
    for (auto& item : keychain.listItems()) {
        if (item.service.rfind(ClaudeKeychain::kServicePrefix, 0) != 0)
            continue;
        plainName = plainName || item.service == ClaudeKeychain::kServicePrefix;
        entries.push_back({std::move(item.service), item.modified.value_or(TimePoint::min())});
    }
    // A locked store may not name its items; the plain name can still be found by asking for it.
    if (!plainName && keychain.contains(ClaudeKeychain::kServicePrefix))
        entries.push_back({ClaudeKeychain::kServicePrefix, TimePoint::min()});
    return entries;
}

// Builds the record from the object holding the fields; the e-mail is looked for in the whole
// document.
std::optional<ClaudeKeychain::Credentials> credentialsFrom(const json& container, const json& document,
                                                           std::string sourceKey) {
    auto token = container.find("accessToken");
    if (token == container.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
        return std::nullopt;
    ClaudeKeychain::Credentials c;
    c.accessToken = token->get<std::string>();
    if (auto ms = UsageJSON::number(container, "expiresAt"))
        c.expiresAt = Dates::fromUnixSeconds(*ms / 1000.0);
    if (auto plan = container.find("subscriptionType"); plan != container.end() && plan->is_string())
        c.subscriptionType = plan->get<std::string>();
    c.email = AccountEmail::find(document, 0);
    c.sourceKey = std::move(sourceKey);
    return c;
}
} // namespace

std::vector<std::string> ClaudeKeychain::allServiceNames(KeychainBackend& keychain) {
    auto entries = matchingItems(keychain);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& e : entries)
        names.push_back(std::move(e.service));
    return names;
}

std::optional<std::string> ClaudeKeychain::findServiceName(KeychainBackend& keychain) {
    std::optional<Entry> best;
    for (auto& e : matchingItems(keychain)) {
        if (!best || e.modified > best->modified)
            best = std::move(e);
    }
    if (!best)
        return std::nullopt;
    return best->service;
}

ClaudeKeychain::ReadResult ClaudeKeychain::read(KeychainBackend& keychain, const std::optional<std::string>& service) {
    std::optional<std::string> name = service ? service : findServiceName(keychain);
    if (!name)
        return ReadResult::absent();

    KeychainBackend::ReadResult raw = keychain.read(*name);
    if (raw.outcome == KeychainBackend::Outcome::denied)
        return ReadResult::denied();
    if (raw.outcome != KeychainBackend::Outcome::found)
        return ReadResult::absent();

    json document = json::parse(raw.data, nullptr, false);
    if (!document.is_object())
        return ReadResult::absent();
    auto oauth = document.find("claudeAiOauth");
    if (oauth == document.end() || !oauth->is_object())
        return ReadResult::absent();
    auto credentials = credentialsFrom(*oauth, document, *name);
    if (!credentials)
        return ReadResult::absent();
    if (credentials->subscriptionType)
        Prefs::setString(Prefs::Keys::claudePlanCache, *credentials->subscriptionType);
    return ReadResult::found(std::move(*credentials));
}

std::optional<ClaudeKeychain::Credentials> ClaudeKeychain::readFile(const std::filesystem::path& path) {
    std::error_code ec;
    // Only a plain file of credential size: a FIFO or a device would block or never end.
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > kMaxFileBytes || ec)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;

    json document = json::parse(text, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    auto oauth = document.find("claudeAiOauth");
    const json& container = (oauth != document.end() && oauth->is_object()) ? *oauth : document;
    return credentialsFrom(container, document, path.lexically_normal().string());
}

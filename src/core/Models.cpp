#include "core/Models.h"

#include <cmath>

#include "core/Dates.h"
#include "core/StoredJSON.h"

using nlohmann::json;
using namespace StoredJSON;

std::string toString(StatusSource s) {
    switch (s) {
    case StatusSource::live: return "live";
    case StatusSource::localSnapshot: return "localSnapshot";
    case StatusSource::localEstimate: return "localEstimate";
    }
    return "localEstimate";
}

std::string toString(ConnectionState s) {
    switch (s) {
    case ConnectionState::ok: return "ok";
    case ConnectionState::notConnected: return "notConnected";
    case ConnectionState::needsConsent: return "needsConsent";
    case ConnectionState::needsReconnect: return "needsReconnect";
    case ConnectionState::rateLimited: return "rateLimited";
    }
    return "notConnected";
}

std::optional<StatusSource> statusSourceFrom(const std::string& s) {
    for (auto v : {StatusSource::live, StatusSource::localSnapshot, StatusSource::localEstimate})
        if (toString(v) == s)
            return v;
    return std::nullopt;
}

std::optional<ConnectionState> connectionStateFrom(const std::string& s) {
    for (auto v : {ConnectionState::ok, ConnectionState::notConnected, ConnectionState::needsConsent,
                   ConnectionState::needsReconnect, ConnectionState::rateLimited})
        if (toString(v) == s)
            return v;
    return std::nullopt;
}

std::vector<LimitWindow> ProviderStatus::allWindows() const {
    std::vector<LimitWindow> out;
    for (const auto& g : groups)
        out.insert(out.end(), g.windows.begin(), g.windows.end());
    return out;
}

namespace {
using ModelJSON::DateForm;

json encodeDate(TimePoint t, DateForm form) {
    if (form == DateForm::iso8601)
        return Dates::iso8601(t);
    return Dates::toReferenceSeconds(t);
}

std::optional<json> encodeWindow(const LimitWindow& w, DateForm form) {
    json j = json::object();
    j["id"] = w.id;
    j["labelKey"] = w.labelKey;
    if (w.usedPercent) {
        if (!std::isfinite(*w.usedPercent))
            return std::nullopt;
        j["usedPercent"] = *w.usedPercent;
    }
    if (w.resetsAt)
        j["resetsAt"] = encodeDate(*w.resetsAt, form);
    if (w.windowMinutes)
        j["windowMinutes"] = *w.windowMinutes;
    if (w.tokensUsed)
        j["tokensUsed"] = *w.tokensUsed;
    if (w.readAt)
        j["readAt"] = encodeDate(*w.readAt, form);
    return j;
}

std::optional<LimitWindow> decodeWindow(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    LimitWindow w;
    if (!string(j, "id", w.id) || !string(j, "labelKey", w.labelKey))
        return std::nullopt;
    if (!optDouble(j, "usedPercent", w.usedPercent))
        return std::nullopt;
    if (!optDate(j, "resetsAt", w.resetsAt) || !optInt(j, "windowMinutes", w.windowMinutes) ||
        !optInt(j, "tokensUsed", w.tokensUsed) || !optDate(j, "readAt", w.readAt))
        return std::nullopt;
    return w;
}

std::optional<LimitGroup> decodeGroup(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    LimitGroup g;
    if (!optString(j, "title", g.title))
        return std::nullopt;
    auto it = j.find("windows");
    if (it == j.end() || !it->is_array())
        return std::nullopt;
    for (const auto& wj : *it) {
        auto w = decodeWindow(wj);
        if (!w)
            return std::nullopt;
        g.windows.push_back(std::move(*w));
    }
    return g;
}
} // namespace

std::optional<json> ModelJSON::encode(const ProviderStatus& s, DateForm form) {
    json j = json::object();
    j["providerID"] = s.providerID;
    j["accountID"] = s.accountID;
    if (s.accountLabel)
        j["accountLabel"] = *s.accountLabel;
    json groups = json::array();
    for (const auto& g : s.groups) {
        json gj = json::object();
        if (g.title)
            gj["title"] = *g.title;
        json windows = json::array();
        for (const auto& w : g.windows) {
            auto wj = encodeWindow(w, form);
            if (!wj)
                return std::nullopt;
            windows.push_back(std::move(*wj));
        }
        gj["windows"] = std::move(windows);
        groups.push_back(std::move(gj));
    }
    j["groups"] = std::move(groups);
    if (s.planType)
        j["planType"] = *s.planType;
    j["source"] = toString(s.source);
    j["lastUpdated"] = encodeDate(s.lastUpdated, form);
    j["state"] = toString(s.state);
    if (s.noteKey)
        j["noteKey"] = *s.noteKey;
    return j;
}

std::optional<json> ModelJSON::encode(const std::vector<ProviderStatus>& list) {
    json arr = json::array();
    for (const auto& s : list) {
        auto j = encode(s);
        if (!j)
            return std::nullopt;
        arr.push_back(std::move(*j));
    }
    return arr;
}

std::optional<ProviderStatus> ModelJSON::decode(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    ProviderStatus s;
    std::string source, state;
    if (!string(j, "providerID", s.providerID) || !string(j, "accountID", s.accountID) ||
        !string(j, "source", source) || !string(j, "state", state))
        return std::nullopt;
    auto src = statusSourceFrom(source);
    auto st = connectionStateFrom(state);
    if (!src || !st)
        return std::nullopt;
    s.source = *src;
    s.state = *st;
    auto lu = j.find("lastUpdated");
    if (lu == j.end() || !date(*lu, s.lastUpdated))
        return std::nullopt;
    if (!optString(j, "accountLabel", s.accountLabel) || !optString(j, "planType", s.planType) ||
        !optString(j, "noteKey", s.noteKey))
        return std::nullopt;
    auto groups = j.find("groups");
    if (groups == j.end() || !groups->is_array())
        return std::nullopt;
    for (const auto& gj : *groups) {
        auto g = decodeGroup(gj);
        if (!g)
            return std::nullopt;
        s.groups.push_back(std::move(*g));
    }
    return s;
}

std::optional<std::vector<ProviderStatus>> ModelJSON::decodeList(const json& j) {
    if (!j.is_array())
        return std::nullopt;
    std::vector<ProviderStatus> out;
    for (const auto& e : j) {
        auto s = decode(e);
        if (!s)
            return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

std::optional<std::string> ModelJSON::encodeCache(const std::vector<ProviderStatus>& list) {
    auto j = encode(list);
    if (!j)
        return std::nullopt;
    return j->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<ProviderStatus>> ModelJSON::decodeCache(const std::string& data) {
    json j = json::parse(data, nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return decodeList(j);
}

std::optional<std::string> ModelJSON::printForm(const ProviderStatus& s) {
    auto j = encode(s, DateForm::iso8601);
    if (!j)
        return std::nullopt;
    // nlohmann's object type is an ordered std::map, so keys come out sorted.
    return j->dump(2, ' ', false, json::error_handler_t::replace);
}

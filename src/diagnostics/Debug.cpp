#include "diagnostics/Debug.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "core/Utf8.h"

using nlohmann::json;

namespace {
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

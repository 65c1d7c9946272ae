// The endpoint dump of an answer's body: it always prints; JSON prints as JSON again with every
// secret member redacted, every string of more than 60 characters shortened and no nesting past
// the cap, and is otherwise unchanged; any other body prints as its UTF-8 start or "<binary>".
#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "core/Utf8.h"
#include "diagnostics/Debug.h"

using nlohmann::json;

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isSecret(const std::string& key) {
    for (const auto& k : Debug::secretKeys())
        if (lower(k) == lower(key))
            return true;
    return false;
}

size_t characters(const std::string& s) { return Utf8::characters(s).size(); }

// Visits every value with the key it stood under and its depth, without recursion (the input
// may nest far deeper than the stack allows).
void walk(const json& root, const std::function<void(const json&, const std::string&, size_t)>& visit) {
    std::vector<std::tuple<const json*, std::string, size_t>> pending{{&root, "", 0}};
    while (!pending.empty()) {
        auto [v, key, depth] = std::move(pending.back());
        pending.pop_back();
        visit(*v, key, depth);
        if (v->is_object())
            for (const auto& [k, child] : v->items())
                pending.emplace_back(&child, k, depth + 1);
        else if (v->is_array())
            for (const auto& child : *v)
                pending.emplace_back(&child, "", depth + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::ostringstream out;
    Debug::printBody("payload", body, out);
    const std::string text = out.str();
    FUZZ_CHECK(!text.empty() && text.back() == '\n');

    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        const std::string preview = text.substr(0, text.size() - 1);
        FUZZ_CHECK(preview == "<binary>" || (preview.size() <= 400 && body.compare(0, preview.size(), preview) == 0 &&
                                             Utf8::lossy(preview) == preview));
        return 0;
    }

    const std::string header = "--- payload ---";
    FUZZ_CHECK(text.compare(0, header.size(), header) == 0 && text.size() > header.size());
    if (!parsed.is_object() && !parsed.is_array()) {
        FUZZ_CHECK(text[header.size()] == ' ' && text.find('\n') == text.size() - 1);
        return 0;
    }
    FUZZ_CHECK(text[header.size()] == '\n');
    const json printed = json::parse(text.substr(header.size() + 1), nullptr, false);
    FUZZ_CHECK(printed.is_object() || printed.is_array());

    bool plain = true; // nothing in the input that the dump must change
    walk(parsed, [&](const json& v, const std::string& key, size_t depth) {
        if (isSecret(key) || (v.is_string() && characters(v.get_ref<const std::string&>()) > 60) ||
            ((v.is_object() || v.is_array()) && depth >= size_t(Debug::maxDepth)))
            plain = false;
    });
    walk(printed, [&](const json& v, const std::string& key, size_t depth) {
        FUZZ_CHECK(depth <= size_t(Debug::maxDepth));
        if (isSecret(key))
            FUZZ_CHECK(v == "<redacted>");
        if (v.is_object() || v.is_array())
            FUZZ_CHECK(depth < size_t(Debug::maxDepth));
        if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            FUZZ_CHECK(characters(s) <= 60 || s.rfind("<long:", 0) == 0);
        }
    });
    // Both documents nest at most to the cap here, so comparing them recursively is safe.
    if (plain)
        FUZZ_CHECK(printed == parsed);
    return 0;
}

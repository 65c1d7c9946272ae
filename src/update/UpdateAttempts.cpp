#include "update/UpdateAttempts.h"

#include <cstdint>
#include <optional>

#include "core/Prefs.h"

using nlohmann::json;

namespace {
// A count that fits 64 bits signed.
std::optional<int64_t> asCount(const json& v) {
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
        return std::nullopt;
    return v.get<int64_t>();
}
} // namespace

int64_t UpdateAttempts::count(const std::string& version) {
    auto d = Prefs::dictionary(Prefs::Keys::updateAttempts);
    if (!d)
        return 0;
    auto it = d->find(version);
    if (it == d->end())
        return 0;
    return asCount(*it).value_or(0);
}

void UpdateAttempts::note(const std::string& version) {
    Prefs::updateDictionary(Prefs::Keys::updateAttempts, [&](const std::optional<json>& stored) {
        int64_t n = 0;
        if (stored) {
            bool shaped = true;
            for (auto& [k, v] : stored->items())
                shaped = shaped && asCount(v).has_value();
            if (shaped) {
                auto e = stored->find(version);
                if (e != stored->end())
                    n = *asCount(*e);
            }
        }
        return json{{version, n == INT64_MAX ? n : n + 1}};
    });
}

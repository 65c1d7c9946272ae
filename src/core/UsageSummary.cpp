#include "core/UsageSummary.h"

#include <algorithm>
#include <optional>

#include "core/Format.h"
#include "core/L10n.h"
#include "core/RelativeTime.h"
#include "providers/ProviderRegistry.h"

UsageSummary::Level UsageSummary::level(double percent) {
    if (percent >= 100)
        return Level::critical;
    if (percent >= 90)
        return Level::warning;
    return Level::normal;
}

double UsageSummary::maxUsedPercent(const std::vector<ProviderStatus>& statuses) {
    double m = 0;
    for (const auto& s : statuses)
        for (const auto& w : s.allWindows())
            if (w.usedPercent && *w.usedPercent > m)
                m = *w.usedPercent;
    return m;
}

std::string UsageSummary::shortName(const ProviderStatus& status, const std::vector<ProviderStatus>& statuses) {
    std::string name = ProviderRegistry::shortName(status.providerID);
    const auto same = std::count_if(statuses.begin(), statuses.end(),
                                    [&](const ProviderStatus& o) { return o.providerID == status.providerID; });
    if (same > 1 && status.accountLabel)
        name += " " + *status.accountLabel;
    return name;
}

std::string UsageSummary::line(const std::vector<ProviderStatus>& statuses) {
    std::string out;
    for (const auto& s : statuses) {
        std::optional<double> m;
        for (const auto& w : s.allWindows())
            if (w.usedPercent && (!m || *w.usedPercent > *m))
                m = w.usedPercent;
        if (!m)
            continue;
        if (!out.empty())
            out += " \u00B7 ";
        out += shortName(s, statuses) + " " + std::to_string(Format::roundHalfAway(*m)) + "%";
    }
    return out;
}

std::vector<std::string> UsageSummary::windowLines(const std::vector<ProviderStatus>& statuses) {
    std::vector<std::string> lines;
    for (const auto& s : statuses) {
        const bool titled = s.groups.size() >= 2;
        for (const auto& g : s.groups)
            for (const auto& w : g.windows) {
                if (!w.usedPercent)
                    continue;
                std::string line = shortName(s, statuses);
                if (titled)
                    line += " \u00B7 " + (g.title ? *g.title : L10n::t("group.general"));
                line += " \u00B7 " + L10n::t(w.labelKey) + ": " +
                        std::to_string(Format::roundHalfAway(*w.usedPercent)) + "%";
                if (w.resetsAt)
                    line += " \u00B7 " + RelativeTime::resetString(*w.resetsAt);
                lines.push_back(std::move(line));
            }
    }
    return lines;
}

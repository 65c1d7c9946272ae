#include "store/Notifier.h"

#include "core/Dates.h"
#include "core/Format.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "core/RelativeTime.h"
#include "platform/NotificationBackend.h"
#include "platform/SoundPlayer.h"
#include "store/ReadingsLog.h"

Notifier::Notifier(std::shared_ptr<NotificationBackend> notifications, std::shared_ptr<SoundPlayer> sound)
    : notifications_(std::move(notifications)), sound_(std::move(sound)) {}

bool Notifier::isBundled() const { return notifications_ && notifications_->available(); }

void Notifier::requestAuthorizationIfNeeded() {
    if (!isBundled() || !Prefs::boolean(Prefs::Keys::notifyOnReset) || authorized_->load())
        return;
    notifications_->requestAuthorization([flag = authorized_](bool granted) { flag->store(granted); });
}

void Notifier::announce(const std::vector<UsageHistory::ResetEvent>& events,
                        const std::map<std::string, std::string>& providerNames) {
    std::vector<const UsageHistory::ResetEvent*> kept;
    for (const auto& e : events)
        if (e.percentBefore >= kThreshold) // the unrounded value: 89.6 stays out
            kept.push_back(&e);
    if (!Prefs::boolean(Prefs::Keys::notifyOnReset) || kept.empty())
        return;

    const bool canPost = isBundled();
    for (const auto* e : kept) {
        auto it = providerNames.find(e->providerID);
        std::string name = it != providerNames.end() ? it->second : e->providerID;
        if (e->groupTitle)
            name += " \u00B7 " + *e->groupTitle;
        const std::string title = Format::fill(L10n::t("notify.resetTitle"), {name});
        const std::string body =
            Format::fill(L10n::t("notify.resetBody"), {L10n::t(e->labelKey), Format::roundHalfAway(e->percentBefore)});
        if (canPost)
            notifications_->post("reset." + e->windowID, title, body);
    }
    if (sound_)
        sound_->play(kSoundName);
}

void Notifier::warnAhead(const std::vector<ProviderStatus>& statuses, const ReadingsLog& readings,
                         const std::map<std::string, std::string>& providerNames, Forecast::TimePoint now) {
    if (!Prefs::boolean(Prefs::Keys::warnBeforeLimit) || !isBundled())
        return;
    for (const auto& s : statuses)
        for (const auto& g : s.groups)
            for (const auto& w : g.windows) {
                if (!w.usedPercent || !w.resetsAt)
                    continue;
                const auto outcome =
                    Forecast::project(readings.series(w.id, Forecast::periodStart(w.resetsAt, w.windowMinutes)),
                                      w.resetsAt, w.windowMinutes, now);
                if (outcome.kind != Forecast::Kind::runsOut)
                    continue;
                // The announced reset time wobbles by a few seconds between readings.
                auto it = warned_.find(w.id);
                if (it != warned_.end() && std::chrono::abs(it->second - *w.resetsAt) <=
                                               std::chrono::seconds(int(Forecast::kSamePeriodSeconds)))
                    continue;
                warned_[w.id] = *w.resetsAt;
                auto name = providerNames.find(s.providerID);
                std::string title = name != providerNames.end() ? name->second : s.providerID;
                if (g.title)
                    title += " \u00B7 " + *g.title;
                const std::string body = Format::fill(
                    L10n::t("notify.forecastBody"),
                    {L10n::t(w.labelKey), RelativeTime::duration(Dates::secondsBetween(now, *outcome.limitAt)),
                     RelativeTime::duration(Dates::secondsBetween(*outcome.limitAt, *w.resetsAt))});
                notifications_->post("forecast." + w.id, Format::fill(L10n::t("notify.forecastTitle"), {title}), body);
            }
}

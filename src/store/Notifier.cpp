#include "store/Notifier.h"

#include "core/Format.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "platform/NotificationBackend.h"
#include "platform/SoundPlayer.h"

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

#include "update/Updater.h"
#include "update/UpdateAttempts.h"

#include "core/Prefs.h"
#include "core/Workers.h"

namespace {
struct BusyReset {
    std::atomic<bool>& flag;
    ~BusyReset() { flag.store(false); }
};
} // namespace

Updater::Tools Updater::Tools::platform() {
    Tools t;
    // The running executable, the same file even once the swap has replaced the one on disk. The
    // script is used only where the exchange is refused (see exchangeWorksIn). A macOS build would
    // give no helper here and keep the script with its own tools (ditto, open, xattr).
    t.helper = {"/proc/self/exe", kSwapSwitch};
    t.shell = "/bin/sh";
    t.unpack = "/usr/bin/tar";
    t.copy = {"/bin/cp", "-a"};
    t.open = {"/usr/bin/setsid", "-f"};
    t.openSuffix = "/Contents/MacOS/gaugelet";
    t.imageExtension = ".tar";
    // A manifest of its own, so one platform is never sent the other's image.
    t.manifestPath = "updates/gaugelet-linux.json";
    return t;
}

Updater::Updater(std::shared_ptr<HttpClient> http, Bundle running)
    : Updater(std::move(http), std::move(running), Tools::platform(), Options(), ReleaseSignature::builtInKeys()) {}

Updater::Updater(std::shared_ptr<HttpClient> http, Bundle running, Tools tools, Options options,
                 std::vector<ReleaseSignature::PublicKey> trusted)
    : http_(std::move(http)), running_(std::move(running)), tools_(std::move(tools)), options_(options),
      trusted_(std::move(trusted)) {}

bool Updater::checkAndInstall(bool userInitiated) {
    if (!userInitiated && !Prefs::boolean(Prefs::Keys::autoUpdate))
        return false;
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true))
        return false;
    BusyReset reset{busy_};
    removeLeftovers();

    auto release = fetchLatest();
    if (!release)
        return false;
    if (!isNewer(release->version, currentVersion()) || UpdateAttempts::count(release->version) > 2)
        return false;
    std::function<bool()> postpone;
    {
        std::lock_guard lock(hooksMutex_);
        postpone = shouldPostpone_;
    }
    if (postpone && postpone())
        return false;
    return install(*release);
}

void Updater::checkInBackground() {
    Workers::start([self = shared_from_this()] { self->checkAndInstall(false); });
}

void Updater::start(Scheduler& scheduler) {
    checkTimer_.reset();
    std::weak_ptr<Updater> weak = weak_from_this();
    auto job = [weak] {
        if (auto self = weak.lock())
            self->checkInBackground();
    };
    checkTimer_ = scheduler.repeating(options_.checkInterval, options_.checkTolerance, job);
    scheduler.once(options_.firstCheckDelay, job);
}

void Updater::setShouldPostpone(std::function<bool()> shouldPostpone) {
    std::lock_guard lock(hooksMutex_);
    shouldPostpone_ = std::move(shouldPostpone);
}

void Updater::setQuitHandler(std::function<void()> quit) {
    std::lock_guard lock(hooksMutex_);
    quit_ = std::move(quit);
}

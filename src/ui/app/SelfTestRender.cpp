#include "ui/app/SelfTestRender.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStyle>

#include "core/AccountEmail.h"
#include "core/Clock.h"
#include "core/Models.h"
#include "core/Prefs.h"
#include "platform/MainQueue.h"
#include "platform/NotificationBackend.h"
#include "platform/SoundPlayer.h"
#include "providers/ProviderRegistry.h"
#include "store/Notifier.h"
#include "store/ReadingsLog.h"
#include "store/UsageStore.h"
#include "ui/app/PopoverViewController.h"
#include "ui/tray/RenderDisplayProbe.h"
#include "ui/views/StatusIcons.h"

using namespace std::chrono_literals;

namespace {
// Any two well-formed addresses; the cards only ever show them masked.
constexpr const char* kSampleAddress1 = "marina.duarte@example.com";
constexpr const char* kSampleAddress2 = "leo.fontaine@example.org";

// Encodes and writes; reports only what really happened.
void writePNG(const QImage& image, const std::string& path, std::ostream& out) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return;
    }
    if (png.isEmpty())
        return;
    QFile file(QString::fromStdString(path));
    const bool written =
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(png) == png.size() && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        out << "wrote " << path << "\n";
    else
        out << "could not write " << path << "\n";
    out.flush();
}

std::vector<std::shared_ptr<UsageProvider>> appProviders(const PlatformServices& services) {
    return ProviderRegistry::makeProviders(services);
}

} // namespace

namespace SelfTestRender {
QPalette darkPalette() {
    QPalette p;
    const QColor window = QColor::fromRgbF(0.12f, 0.12f, 0.13f);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, window.lighter(120));
    p.setColor(QPalette::AlternateBase, window.lighter(130));
    p.setColor(QPalette::Button, window.lighter(150));
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 230));
    p.setColor(QPalette::Text, QColor(255, 255, 255, 230));
    p.setColor(QPalette::ButtonText, QColor(255, 255, 255, 230));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 100));
    return p;
}

QPalette lightPalette() { return QApplication::style()->standardPalette(); }
} // namespace SelfTestRender

namespace {

// Whatever the status cache holds, drawn by a real popover in the theme's colours.
void renderCurrentCache(const std::string& path, const PlatformServices& services, std::ostream& out,
                        std::shared_ptr<ReadingsLog> readings, const QPalette& palette) {
    UsageStore::Services storeServices;
    storeServices.mainQueue = std::make_shared<LoopMainQueue>();
    storeServices.readings = std::move(readings);
    UsageStore store(appProviders(services), std::move(storeServices));

    PopoverViewController popover(store);
    popover.setPalette(palette);
    popover.ensurePolished();
    popover.renderContent();

    const qreal dpr = std::max<qreal>(1.0, popover.devicePixelRatioF());
    QImage image((QSizeF(popover.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        out << "could not create rep\n";
        return;
    }
    image.setDevicePixelRatio(dpr);
    image.fill(palette.color(QPalette::Window));
    {
        QPainter painter(&image);
        popover.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    writePNG(image, path, out);
}

// Puts `statuses` into the cache for one render and then puts the user's cache back.
void renderWithCache(const std::vector<ProviderStatus>& statuses, const std::string& path,
                     const PlatformServices& services, std::ostream& out, std::shared_ptr<ReadingsLog> readings,
                     const QPalette& palette) {
    const auto saved = Prefs::storedValue(Prefs::Keys::cachedStatusJSON);
    if (auto text = ModelJSON::encodeCache(statuses))
        Prefs::setData(Prefs::Keys::cachedStatusJSON, *text);
    else
        Prefs::remove(Prefs::Keys::cachedStatusJSON);
    renderCurrentCache(path, services, out, std::move(readings), palette);
    Prefs::restoreValue(Prefs::Keys::cachedStatusJSON, saved);
}

LimitWindow demoWindow(const char* id, const char* labelKey, double percent, int resetsInSeconds, int64_t minutes,
                       TimePoint now) {
    LimitWindow w;
    w.id = id;
    w.labelKey = labelKey;
    w.usedPercent = percent;
    w.resetsAt = now + std::chrono::seconds(resetsInSeconds);
    w.windowMinutes = minutes;
    return w;
}

std::vector<ProviderStatus> demoStatuses() {
    const TimePoint now = Clock::now();
    auto status = [&](const char* provider, const char* account, const char* address, const char* plan,
                      StatusSource source, std::vector<LimitGroup> groups) {
        ProviderStatus s;
        s.providerID = provider;
        s.accountID = account;
        s.accountLabel = AccountEmail::mask(address);
        s.planType = plan;
        s.source = source;
        s.lastUpdated = now;
        s.state = ConnectionState::ok;
        s.groups = std::move(groups);
        return s;
    };
    return {
        status("codex", "c1", kSampleAddress1, "pro", StatusSource::live,
               {{std::nullopt, {demoWindow("d.codex.week", "window.week", 9, 535000, 10080, now)}},
                {"GPT-5.3-Codex-Spark",
                 {demoWindow("d.spark.5h", "window.5h", 86, 5760, 300, now),
                  demoWindow("d.spark.week", "window.week", 41, 604000, 10080, now)}}}),
        status("claude", "a1", kSampleAddress1, "max", StatusSource::localSnapshot,
               {{std::nullopt,
                 {demoWindow("d.claude.5h", "window.5h", 93, 4200, 300, now),
                  demoWindow("d.claude.week", "window.week", 24, 200000, 10080, now)}}}),
        status("claude", "a2", kSampleAddress2, "pro", StatusSource::live,
               {{std::nullopt, {demoWindow("d.claude2.5h", "window.5h", 8, 9000, 300, now)}}}),
    };
}
// Readings since each demonstration window began, every 15 minutes (every 2 hours for weekly
// windows): weekly ones rise evenly from 0; 5-hour ones rise from 0 and then, for the last 90
// minutes, at a pace of their own. Only the Spark 5-hour window's pace reaches its limit before
// it resets.
std::shared_ptr<ReadingsLog> demoReadings(const std::vector<ProviderStatus>& statuses) {
    const TimePoint now = Clock::now();
    auto log = std::make_shared<ReadingsLog>(std::filesystem::path(), now);
    std::vector<ReadingsLog::Entry> entries;
    for (const auto& s : statuses)
        for (const auto& g : s.groups)
            for (const auto& w : g.windows) {
                if (!w.usedPercent || !w.resetsAt || !w.windowMinutes)
                    continue;
                const bool week = *w.windowMinutes > 300;
                const auto step = week ? std::chrono::seconds(7200) : std::chrono::seconds(900);
                const TimePoint start = *w.resetsAt - std::chrono::minutes(*w.windowMinutes);
                const double hours = std::chrono::duration<double>(now - start).count() / 3600;
                const double recent = week ? hours : std::min(1.5, hours);
                const double pace = week ? *w.usedPercent / hours : w.id == "d.spark.5h" ? 20 : 2.5;
                const double atBend = std::max(0.0, *w.usedPercent - pace * recent);
                for (TimePoint t = now; t >= start; t -= step) {
                    const double back = std::chrono::duration<double>(now - t).count() / 3600;
                    const double p = back <= recent ? *w.usedPercent - pace * back
                                                    : atBend * (hours - back) / std::max(1e-9, hours - recent);
                    entries.push_back({w.id, {t, std::max(0.0, p), w.resetsAt, toString(s.source)}});
                }
            }
    log->insert(entries);
    return log;
}
} // namespace

namespace SelfTestRender {
void withApplication(int& argc, char** argv, const std::function<void()>& body) {
    // A display that is named but does not answer would make Qt abort; the user's choice of
    // platform is kept as it is. Set here on the main thread before any other thread exists.
    std::optional<RenderDisplayProbe> probe;
    const DisplayPlatform::Variables env = DisplayPlatform::fromProcess();
    if (env.qtQpaPlatform.empty()) {
        probe.emplace(env);
        const std::string platform = probe->platformForPictures();
        if (!platform.empty())
            qputenv("QT_QPA_PLATFORM", platform.c_str());
    }
    QApplication app(argc, argv);
    probe.reset(); // Qt holds its own connection now
    body();
}

void renderTrayStates(const std::string& path, std::ostream& out) {
    QImage image(256, 174, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        // Laid out with the origin at the bottom-left: the dark band is the upper one.
        auto flip = [](double y, double h) { return 174.0 - y - h; };
        p.fillRect(QRectF(0, flip(87, 87), 256, 87), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        p.fillRect(QRectF(0, flip(0, 87), 256, 87), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
        const double percents[] = {0, 93, 100};
        const int xs[] = {10, 92, 174};
        for (int i = 0; i < 3; ++i) {
            const QIcon& icon = StatusIcons::forPercent(percents[i]);
            for (double y : {99.0, 12.0})
                icon.paint(&p, QRectF(xs[i], flip(y, 72), 72, 72).toRect());
        }
    }
    writePNG(image, path, out);
}

void renderPopover(const std::string& path, const PlatformServices& services, std::ostream& out, bool light) {
    const auto statuses = demoStatuses();
    renderWithCache(statuses, path, services, out, demoReadings(statuses), light ? lightPalette() : darkPalette());
}

void renderLivePopover(const std::string& path, const PlatformServices& services, std::ostream& out, bool light) {
    // The providers block; the interface thread keeps its event loop turning meanwhile.
    std::vector<ProviderStatus> statuses;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto providers = appProviders(services);
        for (auto& provider : providers) {
            auto part = provider->fetchAll();
            statuses.insert(statuses.end(), part.begin(), part.end());
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    // What the tray app recorded, read without changing the file.
    auto readings = std::make_shared<ReadingsLog>(std::filesystem::path(), Clock::now());
    readings->insert(ReadingsLog::readFile(ReadingsLog::defaultPath()));
    renderWithCache(statuses, path, services, out, std::move(readings), light ? lightPalette() : darkPalette());
}

void testNotification(const PlatformServices& services, std::ostream& out) {
    Prefs::registerDefaults();
    const auto saved = Prefs::storedValue(Prefs::Keys::notifyOnReset);
    Prefs::setBool(Prefs::Keys::notifyOnReset, true);

    Notifier notifier(services.notifications, services.sound);
    notifier.requestAuthorizationIfNeeded();
    UsageHistory::ResetEvent event;
    event.windowID = "selftest.5h";
    event.providerID = "claude";
    event.labelKey = "window.5h";
    event.at = Clock::now();
    event.percentBefore = 93;
    notifier.announce({event}, {{"claude", "Claude"}});
    out << "notification requested (authorization prompt may appear)\n";
    out.flush();

    // Delivery runs in the background; wait until it was handed over and the sound has played.
    if (services.notifications)
        services.notifications->flush();
    if (services.sound)
        services.sound->flush();
    Prefs::restoreValue(Prefs::Keys::notifyOnReset, saved);
}
} // namespace SelfTestRender

// GLib first: its headers use "signals" as a name, which Qt defines as a keyword.
#include "FakeTrayHost.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include "WidgetTestSupport.h"
#include "core/Environment.h"
#include "core/Prefs.h"
#include "core/Subprocess.h"
#include "store/UsageStore.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "ui/app/PopoverViewController.h"
#include "ui/app/QtMainQueue.h"
#include "ui/app/StatusItemController.h"
#include "ui/tray/StatusNotifierItem.h"

// A Wayland desktop without XWayland: a headless Weston compositor, and a StatusNotifierItem
// host on a private bus. The program must start, its tray icon must work and the popover must
// open as a normal window, since it cannot be placed next to the icon there.
namespace {
namespace fs = std::filesystem;

// A child process with the environment of the last capture, found on PATH, its output to `log`; stopped with
// SIGTERM when the object goes. It is reaped only then, so the stop can never reach another process.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& log) {
        Subprocess::Options o;
        o.argv = argv;
        o.searchPath = true;
        o.descriptors = {Subprocess::Descriptor::open(1, log.string(), O_WRONLY | O_CREAT | O_TRUNC),
                         Subprocess::Descriptor::copy(2, 1)};
        process_ = Subprocess::start(o);
    }
    ~Child() { process_.stop(); }
    bool running() { return process_.started() && !process_.exited(); }

private:
    Subprocess process_;
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WaylandTrayTest : public ::testing::Test {
protected:
    // One compositor and one Qt application for the whole binary: Qt connects to the display once.
    static inline fs::path runtimeDir;
    static inline std::unique_ptr<Child> weston;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/gaugelet-wayland-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        runtimeDir = tmpl;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        // What the compositor is started with.
        Environment::capture();
        weston =
            std::make_unique<Child>(std::vector<std::string>{"weston", "--backend=headless-backend.so",
                                                             "--socket=wayland-test", "--idle-time=0", "--no-config"},
                                    runtimeDir / "weston.log");
        ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists(runtimeDir / "wayland-test"); }, 20000))
            << readAll(runtimeDir / "weston.log");
        ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
        ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    }
    static void TearDownTestSuite() {
        // Qt goes before its compositor: a broken Wayland connection ends the process.
        delete QCoreApplication::instance();
        weston.reset();
        std::error_code ec;
        fs::remove_all(runtimeDir, ec);
    }

    TempHome home;
    PrivateBus bus;
    std::unique_ptr<FakeTrayHost> host;

    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        host = std::make_unique<FakeTrayHost>(bus.address());
        ASSERT_TRUE(host->running());
        home.setEnv("LANG", "C.UTF-8");
        home.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
        // The temporary home clears the XDG variables; the compositor's socket lives here.
        home.setEnv("XDG_RUNTIME_DIR", runtimeDir.string());
    }

    // A host's call while the Qt event loop of this process keeps serving.
    void activate(const std::string& service, int x, int y) {
        std::string error;
        auto done = std::async(std::launch::async, [&] {
            GVariant* r = host->call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                     g_variant_new("(ii)", x, y), "()", &error);
            if (r)
                g_variant_unref(r);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    15000));
        EXPECT_EQ(error, "");
    }
};

TEST_F(WaylandTrayTest, TheProgramStartsAndItsTrayItemAnswers) {
    home.write(".config/gaugelet/defaults.json", R"({"appLanguage":"en","launchAtLogin":false,"autoUpdate":false})");
    for (const char* v : {"VELMORA_UPDATE_BASE", "GAUGELET_CHATGPT_BASE_URL", "GAUGELET_ANTHROPIC_BASE_URL"})
        home.setEnv(v, "http://127.0.0.1:9");
    const fs::path log = home.path() / "gaugelet.log";
    Child app({gaugeletBinary()}, log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->registeredItems().empty() || !app.running(); }, 20000));
    ASSERT_TRUE(app.running()) << readAll(log);
    const std::string service = host->registeredItems().front();

    std::string error;
    GVariant* title = host->call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), "(v)", &error);
    ASSERT_NE(title, nullptr) << error;
    GVariant* value = nullptr;
    g_variant_get(title, "(v)", &value);
    EXPECT_STREQ(g_variant_get_string(value, nullptr), "Gaugelet");
    g_variant_unref(value);
    g_variant_unref(title);

    // Two clicks: open, then close. The program is another process, so a plain call will do.
    for (int i = 0; i < 2; ++i) {
        GVariant* r = host->call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 900, 10), "()", &error);
        ASSERT_NE(r, nullptr) << error;
        g_variant_unref(r);
    }
    // Still answering after the popover opened and closed.
    GVariant* ping =
        host->call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Peer", "Ping", nullptr, "()", &error);
    ASSERT_NE(ping, nullptr) << error << "\n" << readAll(log);
    g_variant_unref(ping);
    EXPECT_TRUE(app.running()) << readAll(log);
    EXPECT_EQ(readAll(log).find("popup"), std::string::npos) << readAll(log);
}

TEST_F(WaylandTrayTest, ThePopoverOpensAsAFixedSizeDialogTheCompositorShows) {
    home.setEnv("QT_QPA_PLATFORM", "wayland");
    ensureQtApp();
    ASSERT_EQ(QGuiApplication::platformName().toStdString().rfind("wayland", 0), 0u)
        << QGuiApplication::platformName().toStdString();
    Prefs::registerDefaults();
    UsageStore::Services services;
    services.mainQueue = std::make_shared<QtMainQueue>();
    UsageStore store({}, services);
    StatusItemController controller(store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->registeredItems().empty(); }, 10000));
    ASSERT_NE(controller.statusNotifierItem(), nullptr);
    const std::string service = host->registeredItems().front();

    activate(service, 900, 10);
    PopoverViewController* popover = controller.popover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(controller.popoverVisible());
    // A managed window, not a bare popup surface: of a fixed size, so that tiling compositors
    // float it, and closed when it loses the focus.
    EXPECT_EQ(popover->windowType(), Qt::Dialog);
    EXPECT_EQ(popover->windowTitle(), "Gaugelet");
    EXPECT_EQ(popover->minimumSize(), popover->maximumSize());
    // Exposed: the compositor mapped it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return popover->windowHandle() && popover->windowHandle()->isExposed(); }, 10000));

    activate(service, 900, 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
    EXPECT_FALSE(controller.popoverVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isRefreshing(); }, 10000));
}
} // namespace

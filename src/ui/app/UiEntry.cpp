#include "ui/app/UiEntry.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>

#include "diagnostics/Dispatch.h"
#include "platform/AppIdentity.h"
#include "platform/BusAddress.h"
#include "platform/Services.h"
#include "platform/SingleInstance.h"
#include "platform/linux/BusProbe.h"
#include "platform/linux/DisplayPlatform.h"
#include "ui/app/AppDelegate.h"
#include "ui/app/SelfTestRender.h"
#include "ui/tray/InstanceListener.h"

extern "C" __attribute__((visibility("default"))) int gaugelet_ui_main(int mode, const char* value, int live, int argc,
                                                                       char** argv) {
    const std::string path = value ? value : "";
    switch (static_cast<Dispatch::Mode>(mode)) {
    case Dispatch::Mode::selftestNotify: SelfTestRender::testNotification(makePlatformServices(), std::cout); return 0;
    case Dispatch::Mode::selftestIcons:
        SelfTestRender::withApplication(argc, argv, [&] { SelfTestRender::renderTrayStates(path, std::cout); });
        return 0;
    case Dispatch::Mode::selftestUI:
        SelfTestRender::withApplication(argc, argv, [&] {
            const PlatformServices services = makePlatformServices();
            // Only the picture reads this switch, so it is looked for here rather than dispatched.
            const bool light = std::find(argv, argv + argc, std::string_view("--light")) != argv + argc;
            if (live)
                SelfTestRender::renderLivePopover(path, services, std::cout, light);
            else
                SelfTestRender::renderPopover(path, services, std::cout, light);
        });
        return 0;
    case Dispatch::Mode::normal: {
        // One copy per session: a second start shows the running copy's panel and ends.
        const auto place = SingleInstance::directory();
        auto instance = SingleInstance::claim(place);
        if (!instance) {
            if (!SingleInstance::handOver(place, std::chrono::milliseconds(800)))
                std::cerr << "gaugelet: another copy is starting or does not answer\n";
            return 0;
        }
        // Qt joins the session bus synchronously while it starts (accessibility, its own tray
        // code): a bus that accepts and never answers would hold the start for minutes, so Qt is
        // kept off it. Our own item joins it from a thread of its own, whenever it answers.
        if (const auto bus = sessionBusAddress(); bus && !BusProbe::answers(*bus, std::chrono::milliseconds(1000)))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        // On a Wayland desktop an X11 window under XWayland can be placed next to the tray icon;
        // the user's own QT_QPA_PLATFORM always wins.
        const DisplayPlatform::Choice platform = DisplayPlatform::choose(DisplayPlatform::fromProcess());
        if (!platform.platform.empty())
            qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform.platform));
        // A tray application: no main window, and only the menu's Quit ends it.
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        // Wayland compositors match windows to the launcher entry, and its icon, by this name.
        QGuiApplication::setDesktopFileName(AppIdentity::kDesktopEntryID);
        AppDelegate delegate(makePlatformServices(HttpRuns::inHelper));
        InstanceListener listener(std::move(instance));
        QObject::connect(&listener, &InstanceListener::showRequested, &delegate, &AppDelegate::showFromAnotherStart);
        delegate.applicationDidFinishLaunching();
        app.exec();
        return 0;
    }
    default: return 0;
    }
}

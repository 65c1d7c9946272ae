#include "ui/UiEntry.h"

#include <QApplication>
#include <iostream>
#include <string>

#include "diagnostics/Dispatch.h"
#include "platform/AppIdentity.h"
#include "platform/Services.h"
#include "ui/AppDelegate.h"
#include "ui/DisplayPlatform.h"
#include "ui/SelfTestRender.h"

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
            if (live)
                SelfTestRender::renderLivePopover(path, services, std::cout);
            else
                SelfTestRender::renderPopover(path, services, std::cout);
        });
        return 0;
    case Dispatch::Mode::normal: {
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
        delegate.applicationDidFinishLaunching();
        app.exec();
        return 0;
    }
    default: return 0;
    }
}

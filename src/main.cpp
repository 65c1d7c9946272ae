#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "codex/CodexRollouts.h"
#include "diagnostics/Debug.h"
#include "diagnostics/Dispatch.h"
#include "diagnostics/SelfTest.h"
#include "platform/Services.h"
#ifdef GAUGELET_WITH_UI
#include <QApplication>

#include "ui/AppDelegate.h"
#include "ui/SelfTestRender.h"
#endif

namespace {
// Runs blocking work off the main thread and waits for it, as the diagnostic modes do.
template <typename F> void runOffMainThread(F&& work) {
    std::thread worker(std::forward<F>(work));
    worker.join();
}

[[maybe_unused]] void unavailable(const char* what) { std::cerr << "gaugelet: " << what << " is not available in this build yet\n"; }
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const Dispatch::Choice choice = Dispatch::choose(args);
    switch (choice.mode) {
    case Dispatch::Mode::selftestRollouts:
        SelfTest::printStatus(CodexRollouts::latestSnapshot(choice.value));
        return 0;
    case Dispatch::Mode::selftestFetch: {
        PlatformServices services = makePlatformServices();
        runOffMainThread([&] { SelfTest::runFetch(choice.includeClaude, services); });
        return 0;
    }
    case Dispatch::Mode::debugEndpoints: {
        PlatformServices services = makePlatformServices();
        runOffMainThread([&] { Debug::run(choice.value, services, std::cout); });
        return 0;
    }
#ifdef GAUGELET_WITH_UI
    case Dispatch::Mode::selftestNotify:
        SelfTestRender::testNotification(makePlatformServices(), std::cout);
        return 0;
    case Dispatch::Mode::selftestIcons:
        SelfTestRender::withApplication(argc, argv, [&] { SelfTestRender::renderTrayStates(choice.value, std::cout); });
        return 0;
    case Dispatch::Mode::selftestUI:
        SelfTestRender::withApplication(argc, argv, [&] {
            const PlatformServices services = makePlatformServices();
            if (choice.live)
                SelfTestRender::renderLivePopover(choice.value, services, std::cout);
            else
                SelfTestRender::renderPopover(choice.value, services, std::cout);
        });
        return 0;
#else
    case Dispatch::Mode::selftestNotify:
    case Dispatch::Mode::selftestIcons:
    case Dispatch::Mode::selftestUI:
        unavailable("the interface self-tests");
        return 0;
#endif
    case Dispatch::Mode::normal: {
#ifdef GAUGELET_WITH_UI
        // A tray application: no main window, and only the menu's Quit ends it.
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        AppDelegate delegate(makePlatformServices());
        delegate.applicationDidFinishLaunching();
        app.exec();
#else
        unavailable("the tray application");
#endif
        return 0;
    }
    }
    return 0;
}

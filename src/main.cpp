#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "codex/CodexRollouts.h"
#include "core/Environment.h"
#include "core/Heap.h"
#include "diagnostics/DebugEndpoints.h"
#include "diagnostics/Dispatch.h"
#include "diagnostics/SelfTest.h"
#include "diagnostics/StatusLine.h"
#include "platform/HttpClient.h"
#include "platform/HttpHelper.h"
#include "platform/Module.h"
#include "platform/Services.h"
#include "ui/app/UiEntry.h"
#include "update/Updater.h"

namespace {
// Runs blocking work off the main thread and waits for it, as the diagnostic modes do.
template <typename F>
void runOffMainThread(F&& work) {
    std::thread worker(std::forward<F>(work));
    worker.join();
}

// The interface lives in a module beside the executable, loaded only by the modes that need it,
// so that the command-line modes never pay for loading Qt. nullptr and the reason when it cannot
// be loaded.
GaugeletUiMain loadInterface(char** argv, std::string& why) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto module = (ec ? std::filesystem::path(argv[0]) : exe).parent_path() / kGaugeletUiModule;
    return reinterpret_cast<GaugeletUiMain>(Module::entry(module, kGaugeletUiMainSymbol, why));
}

int runInterface(const Dispatch::Choice& choice, int argc, char** argv) {
    std::string why;
    GaugeletUiMain entry = loadInterface(argv, why);
    if (!entry) {
        std::cerr << "gaugelet: cannot load the interface: " << why << "\n";
        // Diagnostic modes end with 0 whatever happened; a tray app that cannot start is an error.
        return choice.mode == Dispatch::Mode::normal ? 1 : 0;
    }
    return entry(static_cast<int>(choice.mode), choice.value.c_str(), choice.live ? 1 : 0, argc, argv);
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const Dispatch::Choice choice = Dispatch::choose(args);
    // The resident tray process may start itself again here, so this comes first.
    if (choice.mode == Dispatch::Mode::normal)
        Heap::tuneForResidentProcess(argv);
    // Before any thread exists: everything below reads this snapshot, never the environment, and
    // so do the modules loaded later, which take the core and its snapshot from the one core
    // library of the process.
    Environment::capture();
    switch (choice.mode) {
    case Dispatch::Mode::selftestRollouts: SelfTest::printStatus(CodexRollouts::latestSnapshot(choice.value)); return 0;
    case Dispatch::Mode::selftestFetch: {
        PlatformServices services = makePlatformServices();
        runOffMainThread([&] { SelfTest::runFetch(choice.withConsent, services); });
        return 0;
    }
    case Dispatch::Mode::debugEndpoints: {
        PlatformServices services = makePlatformServices();
        runOffMainThread([&] { DebugEndpoints::run(choice.value, services, std::cout); });
        return 0;
    }
    case Dispatch::Mode::selftestLoad: {
        // Proves that this executable and its modules load here, every library resolved,
        // without starting anything. Its status is the answer, unlike the other modes.
        std::string why;
        if (!loadInterface(argv, why)) {
            std::cerr << "gaugelet: cannot load the interface: " << why << "\n";
            return 1;
        }
        if (!loadPlatformModules(why)) {
            std::cerr << "gaugelet: cannot load the platform services: " << why << "\n";
            return 1;
        }
        std::cout << Updater::kLoadCheckAnswer << std::flush;
        return 0;
    }
    case Dispatch::Mode::status: {
        const auto format = StatusLine::formatFrom(choice.value);
        if (!format) {
            std::cerr << "gaugelet: unknown status format \"" << choice.value << "\" (text, waybar or json)\n";
            return 2;
        }
        return StatusLine::run(*format, choice.follow);
    }
    case Dispatch::Mode::httpHelper: {
        // The call arrives on standard input and the answer leaves on standard output.
        const auto inProcess = makeDefaultHttpClient();
        return HttpHelper::serve(0, 1, *inProcess);
    }
    case Dispatch::Mode::finishUpdate: return Updater::finishSwap({args.begin() + 2, args.end()});
    case Dispatch::Mode::selftestNotify:
    case Dispatch::Mode::selftestIcons:
    case Dispatch::Mode::selftestUI:
    case Dispatch::Mode::normal: return runInterface(choice, argc, argv);
    }
    return 0;
}

// Stands in for the installed program during the end-to-end update tests:
//   update_driver BUNDLE OPEN_TOOL PUBLIC_KEY
// runs one scheduled check as the program at BUNDLE, with OPEN_TOOL in place of the relaunch and
// the test's release key (base64) in place of the built-in ones, and prints what happened;
//   update_driver --swap BUNDLE STAGED OPEN_TOOL
// hands the swap of BUNDLE for STAGED (version 2.0) over as the program does after staging.
// Either exits right after the hand-over, as the program quits. Like the program, it finishes a
// swap when started with the updater's swap switch.
#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "update/Updater.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() > 1 && args[1] == Updater::kSwapSwitch)
        return Updater::finishSwap({args.begin() + 2, args.end()});
    Prefs::registerDefaults();
    Updater::Tools tools = Updater::Tools::platform();
    std::atomic<bool> quitRequested{false};
    if (args.size() == 5 && args[1] == "--swap") {
        tools.open = {args[4]};
        Updater updater(makeDefaultHttpClient(), Bundle::at(args[2]), tools, Updater::Options(), {});
        updater.setQuitHandler([&] { quitRequested = true; });
        const bool handedOver = updater.swap(args[3], args[2], "2.0");
        std::cout << "handedOver=" << handedOver << " quitRequested=" << quitRequested.load() << std::endl;
        return 0;
    }
    auto key = argc == 4 ? ReleaseSignature::decodeKey(argv[3]) : std::nullopt;
    if (!key) {
        std::cerr << "usage: update_driver BUNDLE OPEN_TOOL PUBLIC_KEY | --swap BUNDLE STAGED OPEN_TOOL\n";
        return 2;
    }
    tools.open = {argv[2]};
    auto updater = std::make_shared<Updater>(makeDefaultHttpClient(), Bundle::at(argv[1]), tools, Updater::Options(),
                                             std::vector<ReleaseSignature::PublicKey>{*key});
    updater->setQuitHandler([&] { quitRequested = true; });
    bool handedOver = updater->checkAndInstall(false);
    std::cout << "handedOver=" << handedOver << " quitRequested=" << quitRequested.load() << std::endl;
    return 0;
}

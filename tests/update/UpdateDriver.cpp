// Stands in for the installed program during the end-to-end update test:
//   update_driver BUNDLE OPEN_TOOL PUBLIC_KEY
// runs one scheduled check as the program at BUNDLE, with OPEN_TOOL in place of the relaunch and
// the test's release key (base64) in place of the built-in ones, and prints what happened. It
// exits right after the hand-over, as the program quits.
#include <atomic>
#include <iostream>

#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "update/Updater.h"

int main(int argc, char** argv) {
    auto key = argc == 4 ? ReleaseSignature::decodeKey(argv[3]) : std::nullopt;
    if (!key) {
        std::cerr << "usage: update_driver BUNDLE OPEN_TOOL PUBLIC_KEY\n";
        return 2;
    }
    Prefs::registerDefaults();
    Updater::Tools tools = Updater::Tools::platform();
    tools.open = {argv[2]};
    auto updater = std::make_shared<Updater>(makeDefaultHttpClient(), Bundle::at(argv[1]), tools, Updater::Options(),
                                             std::vector<ReleaseSignature::PublicKey>{*key});
    std::atomic<bool> quitRequested{false};
    updater->setQuitHandler([&] { quitRequested = true; });
    bool handedOver = updater->checkAndInstall(false);
    std::cout << "handedOver=" << handedOver << " quitRequested=" << quitRequested.load() << std::endl;
    return 0;
}

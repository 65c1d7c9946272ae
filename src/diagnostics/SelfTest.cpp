#include "diagnostics/SelfTest.h"

#include <cstdio>
#include <iostream>

void SelfTest::printStatus(const std::optional<ProviderStatus>& status) {
    if (!status) {
        std::cout << "null\n" << std::flush;
        return;
    }
    if (auto text = ModelJSON::printForm(*status))
        std::cout << *text << "\n" << std::flush;
}

void SelfTest::runFetch(bool includeClaude, const PlatformServices& services) {
    (void)includeClaude;
    (void)services;
    std::cerr << "gaugelet: the fetch self-test is not available in this build yet\n";
}

#include "diagnostics/SelfTest.h"

#include <cstdio>
#include <iostream>

#include "codex/CodexProvider.h"

void SelfTest::printStatus(const std::optional<ProviderStatus>& status) {
    if (!status) {
        std::cout << "null\n" << std::flush;
        return;
    }
    if (auto text = ModelJSON::printForm(*status))
        std::cout << *text << "\n" << std::flush;
}

void SelfTest::runFetch(bool includeClaude, const PlatformServices& services) {
    CodexProvider codex(services.http);
    for (const auto& status : codex.fetchAll()) {
        std::cout << "== codex ==\n";
        printStatus(status);
    }
    if (includeClaude)
        std::cerr << "gaugelet: the Claude fetch is not available in this build yet\n";
}

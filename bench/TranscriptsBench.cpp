// Times one transcript estimate over a directory, as the provider's fallback runs it.
#include <chrono>
#include <cstdio>

#include "claude/ClaudeLocalUsage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TRANSCRIPT_DIR\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    auto estimate = ClaudeLocalUsage::activeBlock(std::filesystem::path(argv[1]));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (estimate)
        std::printf("tokens %lld, block ends in %lld s, estimate took %.3f s\n",
                    static_cast<long long>(estimate->tokens),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                               estimate->blockEndsAt - std::chrono::system_clock::now())
                                               .count()),
                    seconds);
    else
        std::printf("no active block, estimate took %.3f s\n", seconds);
    return 0;
}

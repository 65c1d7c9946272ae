#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct ProcessResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a program to completion with the current environment plus `env` (a value of nullopt
// removes the variable) and captures its output.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// The gaugelet executable under test (from the GAUGELET_BINARY variable that ctest sets).
std::string gaugeletBinary();

// The children of every thread of `pid` (each thread's own children, as /proc lists them).
std::vector<pid_t> childrenOf(pid_t pid);

// Polls `condition` every 10 ms for up to a minute; its last answer.
template <typename F>
bool waitFor(F condition) {
    for (int i = 0; i < 6000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

#pragma once
#include <map>
#include <optional>
#include <string>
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

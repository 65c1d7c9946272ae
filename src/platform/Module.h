#pragma once
#include <filesystem>
#include <string>

// The program's loadable modules (the interface, the D-Bus services) sit beside its executable.
// Each is opened with its symbols kept to itself, every reference resolved at once (a missing
// library shows at the load, not at a later call), and never closed. The core they use is the
// process's one copy in libgaugelet-core.so, which they link.
namespace Module {
// `name` in the folder of the running executable.
std::filesystem::path besideExecutable(const std::string& name);

// Opens `path` and returns its entry point `symbol`; nullptr and the reason when either fails.
void* entry(const std::filesystem::path& path, const char* symbol, std::string& why);
} // namespace Module

#include "platform/Module.h"

#include <dlfcn.h>

std::filesystem::path Module::besideExecutable(const std::string& name) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

void* Module::entry(const std::filesystem::path& path, const char* symbol, std::string& why) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* found = handle ? ::dlsym(handle, symbol) : nullptr;
    if (!found) {
        const char* error = ::dlerror();
        why = error ? error : path.string();
    }
    return found;
}

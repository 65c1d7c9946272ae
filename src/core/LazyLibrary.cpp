#include "core/LazyLibrary.h"

#include <dlfcn.h>

bool LazyLibrary::open() {
    std::call_once(once_, [this] {
        handle_ = dlopen(soname_.c_str(), (binding_ == Binding::atOpen ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            error_ = why ? why : "cannot load " + soname_;
        }
    });
    return handle_ != nullptr;
}

void* LazyLibrary::symbol(const char* name) {
    if (!open())
        return nullptr;
    return dlsym(handle_, name);
}

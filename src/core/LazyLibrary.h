#pragma once
#include <mutex>
#include <string>

// A system library opened the first time a service needs it, so that a service the user never
// uses (or uses only later) costs neither memory nor start-up time. The library is opened at
// most once and never closed: the functions taken from it stay valid for the process's life.
class LazyLibrary {
public:
    // How the library's own references are resolved: all when it is opened (a broken library is
    // refused then), or each on its first call, for a library whose dependencies bind thousands of
    // symbols that a process uses few of.
    enum class Binding { atOpen, onFirstCall };

    explicit LazyLibrary(std::string soname, Binding binding = Binding::atOpen)
        : soname_(std::move(soname)), binding_(binding) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library (once; safe from any thread). False when it cannot be opened; error()
    // says why.
    bool open();

    // Sets `function` to the library's symbol `name`; false (and `function` null) when the
    // library cannot be opened or lacks it. Callers bind once, under their own once-flag.
    template <typename F>
    bool bind(const char* name, F& function) {
        function = reinterpret_cast<F>(symbol(name));
        return function != nullptr;
    }

    const std::string& error() const { return error_; }

private:
    void* symbol(const char* name);

    std::string soname_;
    Binding binding_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string error_;
};

#include <sys/stat.h>

#include "core/Environment.h"
#include "platform/BusAddress.h"

namespace {
bool isSocket(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<std::string> fromEnvironment(const char* name) {
    auto v = Environment::nonEmpty(name);
    if (!v)
        return std::nullopt;
    std::string address = *v;
    // "autolaunch:" would start a bus of its own, also as a later entry of an address list;
    // we only ever join an existing one.
    if (address.find("autolaunch:") != std::string::npos)
        return std::nullopt;
    return address;
}
} // namespace

std::optional<std::string> sessionBusAddress() {
    if (auto a = fromEnvironment("DBUS_SESSION_BUS_ADDRESS"))
        return a;
    if (auto runtime = Environment::nonEmpty("XDG_RUNTIME_DIR")) {
        std::string path = *runtime + "/bus";
        if (isSocket(path))
            return "unix:path=" + path;
    }
    return std::nullopt;
}

std::optional<std::string> systemBusAddress() {
    if (auto a = fromEnvironment("DBUS_SYSTEM_BUS_ADDRESS"))
        return a;
    for (const char* path : {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"})
        if (isSocket(path))
            return std::string("unix:path=") + path;
    return std::nullopt;
}

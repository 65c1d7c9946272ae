#include "platform/linux/DisplayPlatform.h"

#include "core/Environment.h"

namespace {
std::string variable(const char* name) { return Environment::variable(name).value_or(""); }

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool isWaylandSession(const DisplayPlatform::Variables& env) {
    return !env.waylandDisplay.empty() || env.sessionType == "wayland";
}
} // namespace

DisplayPlatform::Variables DisplayPlatform::fromProcess() {
    return {variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"), variable("DISPLAY"), variable("XDG_SESSION_TYPE"),
            variable("XDG_RUNTIME_DIR")};
}

DisplayPlatform::Choice DisplayPlatform::choose(const Variables& env) {
    if (!env.qtQpaPlatform.empty()) {
        const std::string first = env.qtQpaPlatform.substr(0, env.qtQpaPlatform.find(';'));
        return {env.qtQpaPlatform, canPlaceWindows(first)};
    }
    if (!isWaylandSession(env))
        return {"", true};
    if (!env.display.empty())
        return {"xcb;wayland", true};
    return {"wayland", false};
}

bool DisplayPlatform::canPlaceWindows(const std::string& runningPlatform) {
    return !startsWith(runningPlatform, "wayland");
}

bool DisplayPlatform::pointerIsReliable(const std::string& runningPlatform, const Variables& env) {
    return !(runningPlatform == "xcb" && isWaylandSession(env));
}

#pragma once
#include <string>
#include <vector>

// Picks the one command-line mode from the arguments (element 0 is the program path and takes
// part in matching). A switch matches only the whole argument; a switch that takes a value
// takes the element after its first occurrence and is ignored when it stands last.
namespace Dispatch {
// selftestLoad: loads the interface module without starting it; the updater runs a staged
// bundle in this mode to learn that it can start on this machine. status: the status-bar line,
// its value the format ("--format", else "text"). The interface module receives the mode as a
// number, so new modes go last. httpHelper: performs one request for the tray application (see
// platform/HttpHelper.h), without the interface. finishUpdate: the updater's swap helper
// (Updater::finishSwap), only as the first argument, which takes every argument after it.
enum class Mode {
    selftestRollouts,
    selftestFetch,
    debugEndpoints,
    selftestNotify,
    selftestIcons,
    selftestUI,
    selftestLoad,
    normal,
    status,
    httpHelper,
    finishUpdate
};

struct Choice {
    Mode mode = Mode::normal;
    std::string value;        // the switch's value, for the modes that take one
    bool withConsent = false; // "--consent" anywhere, for the fetch self-test
    bool live = false;        // "--live" anywhere, for the UI render
    bool follow = false;      // "--follow" anywhere, for the status line
    bool operator==(const Choice&) const = default;
};

Choice choose(const std::vector<std::string>& args);
} // namespace Dispatch

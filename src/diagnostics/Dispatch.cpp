#include "diagnostics/Dispatch.h"

#include <algorithm>
#include <optional>

#include "platform/HttpHelper.h"
#include "update/Updater.h"

namespace {
bool has(const std::vector<std::string>& args, const char* sw) {
    return std::find(args.begin(), args.end(), sw) != args.end();
}

std::optional<std::string> valueOf(const std::vector<std::string>& args, const char* sw) {
    auto it = std::find(args.begin(), args.end(), sw);
    if (it == args.end() || it + 1 == args.end())
        return std::nullopt;
    return *(it + 1);
}
} // namespace

Dispatch::Choice Dispatch::choose(const std::vector<std::string>& args) {
    Choice c;
    if (args.size() > 1 && args[1] == Updater::kSwapSwitch) {
        c.mode = Mode::finishUpdate;
    } else if (auto v = valueOf(args, "--selftest-rollouts")) {
        c.mode = Mode::selftestRollouts;
        c.value = *v;
    } else if (has(args, "--selftest-fetch")) {
        c.mode = Mode::selftestFetch;
        c.withConsent = has(args, "--consent");
    } else if (auto v = valueOf(args, "--debug-endpoints")) {
        c.mode = Mode::debugEndpoints;
        c.value = *v;
    } else if (has(args, "--selftest-notify")) {
        c.mode = Mode::selftestNotify;
    } else if (auto v = valueOf(args, "--selftest-icons")) {
        c.mode = Mode::selftestIcons;
        c.value = *v;
    } else if (auto v = valueOf(args, "--selftest-ui")) {
        c.mode = Mode::selftestUI;
        c.value = *v;
        c.live = has(args, "--live");
    } else if (has(args, "--status")) {
        c.mode = Mode::status;
        c.value = valueOf(args, "--format").value_or("text");
        c.follow = has(args, "--follow");
    } else if (has(args, HttpHelper::kSwitch)) {
        c.mode = Mode::httpHelper;
    } else if (has(args, Updater::kLoadCheckSwitch)) { // the switch the updater runs its check with
        c.mode = Mode::selftestLoad;
    }
    return c;
}

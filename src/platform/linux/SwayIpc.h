#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// A client of sway's IPC socket ($SWAYSOCK, the i3 protocol). sway gives programs no other way to
// learn where its bar leaves room or to place a window of their own, on Wayland and XWayland alike.
namespace SwayIpc {
enum class Type : uint32_t { runCommand = 0, getWorkspaces = 1, getTree = 4 };

// One request and its parsed answer; nothing when the socket does not answer in `timeout`, or the
// answer is not JSON, or is larger or nests deeper than anything sway sends.
std::optional<nlohmann::json> request(const std::string& socketPath, Type type, const std::string& payload,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The area of the focused workspace, which is the output less what bars reserve.
std::optional<Rect> focusedWorkspaceArea(const std::string& socketPath);

// The place of the window of process `pid` titled exactly `title`, title bar included; nothing when
// sway shows no such window.
std::optional<Rect> windowRect(const std::string& socketPath, int64_t pid, const std::string& title);

// Floats the window of process `pid` whose title is exactly `title` (letters, digits and spaces
// only) and moves it to (x, y) in layout coordinates. False when sway did not do it, for example
// because the window is not mapped yet.
bool floatAndMove(const std::string& socketPath, int64_t pid, const std::string& title, int x, int y);
} // namespace SwayIpc

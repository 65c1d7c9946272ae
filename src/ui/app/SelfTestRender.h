#pragma once
#include <functional>
#include <ostream>
#include <string>

#include <QPalette>

#include "platform/Services.h"

// The command-line self-tests of the interface: pictures of the tray icons and of the popover,
// and one test notification. Each reports on `out` and never fails the process. The user's
// preferences that a test changes for its run are put back exactly as they were.
namespace SelfTestRender {
// Runs `body` with a Qt application; on the offscreen platform when no display answers.
void withApplication(int& argc, char** argv, const std::function<void()>& body);

// 256 x 174 PNG: the plain, warning and critical icons at 72 x 72, on a dark and a light band.
void renderTrayStates(const std::string& path, std::ostream& out);

// The themes the popover is rendered in: a dark one, and the style's own light one.
QPalette darkPalette();
QPalette lightPalette();

// The popover over fixed demonstration data: three cards (ChatGPT · Codex, then two Claude
// accounts), rendered through a real store and controller, dark unless `light`.
void renderPopover(const std::string& path, const PlatformServices& services, std::ostream& out, bool light = false);

// The popover over what both providers answer now (Claude only with the user's consent).
void renderLivePopover(const std::string& path, const PlatformServices& services, std::ostream& out,
                       bool light = false);

// Announces one reset of a Claude 5-hour window that was at 93 percent.
void testNotification(const PlatformServices& services, std::ostream& out);
} // namespace SelfTestRender

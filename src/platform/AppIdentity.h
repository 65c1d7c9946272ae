#pragma once

// The names under which desktops know Gaugelet: its desktop entry ("gaugelet.desktop" in the
// applications folder) and its icon in the hicolor theme. The install step uses the same names
// (packaging/CMakeLists.txt), so launchers, the autostart entry and notifications match.
namespace AppIdentity {
inline constexpr const char* kDesktopEntryID = "gaugelet";
inline constexpr const char* kIconName = "gaugelet";
} // namespace AppIdentity

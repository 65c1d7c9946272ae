#pragma once

// The one entry point of the interface module. The executable loads the module only for the
// modes that draw or show a window, so the command-line modes start without Qt.
//   mode: the Dispatch::Mode value; value: the switch's value; live: "--live" present.
extern "C" int gaugelet_ui_main(int mode, const char* value, int live, int argc, char** argv);
using GaugeletUiMain = int (*)(int, const char*, int, int, char**);
inline constexpr const char* kGaugeletUiMainSymbol = "gaugelet_ui_main";
inline constexpr const char* kGaugeletUiModule = "gaugelet-ui.so";

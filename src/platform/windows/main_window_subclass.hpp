#pragma once

#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <string>

namespace kestrelvane::platform::windows {

// Installs and removes the main window's subclass; any fixed value serves as
// long as both use the same one.
inline constexpr UINT_PTR MAIN_WINDOW_SUBCLASS_ID = 0x4B56;

// The main window's subclass procedure: swallows what would move, size or
// restore the maximised window (see `main_window_message_action`), passes
// everything else on, and removes itself when the window goes away. The
// reference data is not read.
LRESULT CALLBACK main_window_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR subclass_id, DWORD_PTR reference_data);

// Installs the subclass on the main window when it is made; answers the
// system's error text on failure.
std::optional<std::string> install_main_window_subclass(HWND window);

}  // namespace kestrelvane::platform::windows

/*
 * Applies the shared message decision to a real window, standing in front of the window's own
 * procedure once installed.
 */
#include "platform/windows/main_window_subclass.hpp"

#include "platform/window_messages.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform::windows {

LRESULT CALLBACK main_window_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR subclass_id, DWORD_PTR) {
  // Asked for every message, so the decision never rests on a stale state.
  const bool minimized = IsIconic(window) != FALSE;
  switch (main_window_message_action(message, wparam, minimized)) {
    case MessageAction::swallow:
      // Returning without DefSubclassProc is what keeps the message from the window's own
      // procedure.
      return 0;
    case MessageAction::remove_filter_then_pass_on:
      // This is the last message a window receives, so the removal must come before passing it on.
      // Procedure and id together identify the subclass.
      RemoveWindowSubclass(window, main_window_subclass_proc, subclass_id);
      return DefSubclassProc(window, message, wparam, lparam);
    case MessageAction::pass_on:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

std::optional<std::string> install_main_window_subclass(HWND window) {
  // Must run on the thread that owns the window; the system does not subclass across threads.
  if (!SetWindowSubclass(window, main_window_subclass_proc, MAIN_WINDOW_SUBCLASS_ID, 0)) {
    return system_error_text(GetLastError());
  }
  return std::nullopt;
}

}  // namespace kestrelvane::platform::windows

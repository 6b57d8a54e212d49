#include "main_window.hpp"

#include <iostream>

namespace kestrelvane {

void keep_main_window_maximized(platform::HostWindow& window, platform::WindowEvent event) {
  if (window.label() != "main") return;
  if (event != platform::WindowEvent::resized && event != platform::WindowEvent::moved) return;
  auto minimized = window.is_minimized();
  if (!minimized || *minimized) return;
  auto maximized = window.is_maximized();
  if (!maximized || *maximized) return;
  if (auto error = window.maximize()) {
    std::cerr << "Unable to keep the main window maximized: " << *error << std::endl;
  }
}

MessageAction main_window_message_action(std::uint32_t message, std::uintptr_t wparam, bool minimized) {
  using namespace window_message;
  switch (message) {
    case NCDESTROY:
      return MessageAction::remove_filter_then_pass_on;
    case NCLBUTTONDOWN:
    case NCLBUTTONDBLCLK:
      // A press on the title bar starts no drag; a double click neither maximises nor restores.
      return wparam == HTCAPTION ? MessageAction::swallow : MessageAction::pass_on;
    case SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case SC_SIZE:
        case SC_MOVE:
          return MessageAction::swallow;
        case SC_RESTORE:
          // Restoring is how a minimised window comes back from the taskbar.
          return minimized ? MessageAction::pass_on : MessageAction::swallow;
        default:
          return MessageAction::pass_on;
      }
    default:
      return MessageAction::pass_on;
  }
}

}  // namespace kestrelvane

namespace kestrelvane {

std::optional<std::string> setup_main_window(platform::HostApp& app) {
  platform::HostWindow* window = app.window("main");
  if (!window) return std::string("Main window unavailable");
  std::string error;
  auto handle = app.native_handle(*window, error);
  if (!handle) return error;
  return platform::install_main_window_filter(*handle);
}

}  // namespace kestrelvane

#include "platform/window_messages.hpp"

namespace kestrelvane {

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

#pragma once
// The main window's message filter: the window messages it refuses (a drag
// or double click on the caption, the system menu's move, size and restore).

#include <cstdint>

namespace kestrelvane {

// What the main window's message filter does with one window message. The
// Windows subclass procedure and the Linux caption guard share this decision.
enum class MessageAction {
  pass_on,                    // hand the message to the default processing
  swallow,                    // answer 0 and do nothing else
  remove_filter_then_pass_on  // the window is going away
};

#ifdef _WIN32
// The Windows headers define these names as macros of the same values.
#pragma push_macro("HTCAPTION")
#undef HTCAPTION
#pragma push_macro("SC_SIZE")
#undef SC_SIZE
#pragma push_macro("SC_MOVE")
#undef SC_MOVE
#pragma push_macro("SC_MINIMIZE")
#undef SC_MINIMIZE
#pragma push_macro("SC_MAXIMIZE")
#undef SC_MAXIMIZE
#pragma push_macro("SC_CLOSE")
#undef SC_CLOSE
#pragma push_macro("SC_KEYMENU")
#undef SC_KEYMENU
#pragma push_macro("SC_RESTORE")
#undef SC_RESTORE
#endif
namespace window_message {
inline constexpr std::uint32_t NCDESTROY = 0x0082;
inline constexpr std::uint32_t NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint32_t NCLBUTTONDBLCLK = 0x00A3;
inline constexpr std::uint32_t SYSCOMMAND = 0x0112;
inline constexpr std::uintptr_t HTCAPTION = 2;
inline constexpr std::uintptr_t SC_SIZE = 0xF000;
inline constexpr std::uintptr_t SC_MOVE = 0xF010;
inline constexpr std::uintptr_t SC_MINIMIZE = 0xF020;
inline constexpr std::uintptr_t SC_MAXIMIZE = 0xF030;
inline constexpr std::uintptr_t SC_CLOSE = 0xF060;
inline constexpr std::uintptr_t SC_KEYMENU = 0xF100;
inline constexpr std::uintptr_t SC_RESTORE = 0xF120;
}  // namespace window_message
#ifdef _WIN32
#pragma pop_macro("HTCAPTION")
#pragma pop_macro("SC_SIZE")
#pragma pop_macro("SC_MOVE")
#pragma pop_macro("SC_MINIMIZE")
#pragma pop_macro("SC_MAXIMIZE")
#pragma pop_macro("SC_CLOSE")
#pragma pop_macro("SC_KEYMENU")
#pragma pop_macro("SC_RESTORE")
#endif

MessageAction main_window_message_action(std::uint32_t message, std::uintptr_t wparam, bool minimized);

}  // namespace kestrelvane

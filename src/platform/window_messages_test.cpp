/*
 * Checks the filter's decision as a plain function of message, parameter and minimised state, so
 * no window is needed.
 */
#include "platform/window_messages.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrelvane {
namespace {

TEST(WindowMessages, MainWindowRefusesCaptionMoveSizeAndRestore) {
  using namespace window_message;
  struct Case {
    std::uint32_t message;
    std::uintptr_t wparam;
    bool minimized;
    MessageAction expected;
  };
  // Rows with low bits set prove the masking: SC_MOVE | 0x2 is 0xF012, and 0xF012 & 0xFFF0 is
  // 0xF010, still a move. The two SC_RESTORE rows differ only in the minimised flag, which alone
  // turns swallow into pass_on. SC_SIZE | 0x8 with the flag set shows that size gets no such
  // exception.
  const std::vector<Case> cases = {
      {NCLBUTTONDOWN, HTCAPTION, false, MessageAction::swallow},
      {NCLBUTTONDBLCLK, HTCAPTION, false, MessageAction::swallow},
      {NCLBUTTONDOWN, 8 /* minimise button */, false, MessageAction::pass_on},
      {NCLBUTTONDOWN, 20 /* close button */, false, MessageAction::pass_on},
      {NCLBUTTONDBLCLK, 3 /* system menu icon */, false, MessageAction::pass_on},
      {SYSCOMMAND, SC_SIZE, false, MessageAction::swallow},
      {SYSCOMMAND, SC_MOVE, false, MessageAction::swallow},
      {SYSCOMMAND, SC_MOVE | 0x2 /* low bits are the system's */, false, MessageAction::swallow},
      {SYSCOMMAND, SC_SIZE | 0x8, true, MessageAction::swallow},
      {SYSCOMMAND, SC_RESTORE, false, MessageAction::swallow},
      {SYSCOMMAND, SC_RESTORE, true, MessageAction::pass_on},
      {SYSCOMMAND, SC_MINIMIZE, false, MessageAction::pass_on},
      {SYSCOMMAND, SC_MAXIMIZE, false, MessageAction::pass_on},
      {SYSCOMMAND, SC_CLOSE, false, MessageAction::pass_on},
      {SYSCOMMAND, SC_KEYMENU, false, MessageAction::pass_on},
      {NCDESTROY, 0, false, MessageAction::remove_filter_then_pass_on},
      {0x0005 /* size */, 0, false, MessageAction::pass_on},
  };
  // A mismatch does not stop the loop, so one run reports each failing row, with message and
  // parameter in hexadecimal.
  for (const auto& c : cases) {
    EXPECT_EQ(main_window_message_action(c.message, c.wparam, c.minimized), c.expected)
        << std::hex << c.message << " " << c.wparam << " minimized=" << c.minimized;
  }
}

}  // namespace
}  // namespace kestrelvane

/*
 * Sets the clipboard's text and reads it back, in this process and through a helper that is
 * another client.
 */
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

#include "platform/linux/testing/desktop_test_support.hpp"

namespace kestrelvane {
namespace {

using testing::read_clipboard_in_process;
using testing::run_helper_mode;

TEST(GtkClipboard, TextBecomesTheClipboardsTextForEveryClient) {
  // C3 A9 is one two-byte UTF-8 character, so the text checks non-ASCII bytes as well as quotes.
  const std::string text = "Lab \xC3\xA9 \"quoted\"";
  ASSERT_EQ(platform::set_clipboard_text(text), std::nullopt);
  EXPECT_EQ(read_clipboard_in_process(), text);
  EXPECT_EQ(run_helper_mode("--read-clipboard"), text);  // another X client

  ASSERT_EQ(platform::set_clipboard_text("second"), std::nullopt);  // a later copy replaces it
  EXPECT_EQ(run_helper_mode("--read-clipboard"), "second");
}

}  // namespace
}  // namespace kestrelvane

// The copy of the controller Wi-Fi's pass phrase over the GTK clipboard, as
// the page calls it.

#include <iostream>

#include <gtest/gtest.h>

#include "local_network/backend_tests/network_command_call.hpp"
#include "local_network/pass_phrase.hpp"
#include "platform/linux/testing/desktop_test_support.hpp"

namespace kestrelvane::testing {
namespace {

// Calls the copy command in a process that never opened a display.
const HelperMode copy_without_display("--copy-without-display", [] {
  const Outcome outcome = copy_controller_wifi_password();
  std::cout << (outcome.ok ? "resolved " : "rejected ") << outcome.value.dump();
  return 0;
});

TEST(GtkCopyCommand, PutsExactlyThePassPhraseOnTheClipboard) {
  const Outcome outcome = copy_controller_wifi_password();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, true);

  // Compared without ever printing the pass phrase.
  const std::string phrase = local_network::controller_wifi_pass_phrase();
  const std::optional<std::string> seen = run_helper_mode("--read-clipboard");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size(), phrase.size());
  EXPECT_TRUE(*seen == phrase) << "the clipboard holds something other than the pass phrase";
  EXPECT_EQ(seen->find_first_of("\r\n"), std::string::npos);
  const std::optional<std::string> in_process = read_clipboard_in_process();
  EXPECT_TRUE(in_process && *in_process == phrase);
}

TEST(GtkCopyCommand, RejectsWithoutADisplay) {
  EXPECT_EQ(run_helper_mode("--copy-without-display"), "rejected \"Unable to open Windows clipboard.\"");
}

}  // namespace
}  // namespace kestrelvane::testing

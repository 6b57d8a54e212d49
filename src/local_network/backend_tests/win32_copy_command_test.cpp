// The copy of the controller Wi-Fi's pass phrase over the Windows clipboard,
// as the page calls it.

#include <gtest/gtest.h>

#include "local_network/backend_tests/network_command_call.hpp"
#include "local_network/pass_phrase.hpp"
#include "platform/windows/testing/clipboard_test_support.hpp"

namespace kestrelvane::testing {
namespace {

using platform::windows::testing::clipboard_text;
using platform::windows::testing::ClipboardHolder;

TEST(Win32CopyCommand, PutsExactlyThePassPhraseOnTheClipboard) {
  const Outcome outcome = copy_controller_wifi_password();
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value, true);
  // Compared without ever printing the pass phrase.
  const std::string phrase = local_network::controller_wifi_pass_phrase();
  const std::optional<std::wstring> seen = clipboard_text();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size(), phrase.size());
  EXPECT_TRUE(*seen == std::wstring(phrase.begin(), phrase.end())) << "the clipboard holds something else";
}

TEST(Win32CopyCommand, RejectsWithTheOpenTextWhileAnotherProgramHoldsTheClipboard) {
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holds());
  const Outcome outcome = copy_controller_wifi_password();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Unable to open Windows clipboard.");
}

}  // namespace
}  // namespace kestrelvane::testing

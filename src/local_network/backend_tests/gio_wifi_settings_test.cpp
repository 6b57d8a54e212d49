// The Wi-Fi settings command over the GIO launcher, as the page calls it.

#include <gtest/gtest.h>

#include "local_network/backend_tests/network_command_call.hpp"
#include "platform/uri_launcher.hpp"

namespace kestrelvane::testing {
namespace {

TEST(GioWifiSettingsCommand, RejectsWhenNothingHandlesTheSettings) {
  // The settings opened through their Windows address, which nothing here handles.
  const Outcome outcome = call_inline_network_command(
      "open_windows_wifi_settings", [] { return platform::open_uri("ms-settings:network-wifi"); });
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Unable to open Windows Wi-Fi Settings.");
}

}  // namespace
}  // namespace kestrelvane::testing

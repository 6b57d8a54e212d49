// Running the network shell: where it is looked for, and what a run gives,
// against a stand-in netsh.

#include "platform/windows/netsh.hpp"

#include <gtest/gtest.h>

#include "platform/windows/testing/fake_netsh.hpp"
#include "platform/windows/testing/netsh_fixtures.hpp"

namespace kestrelvane::platform::windows {
namespace {

using namespace kestrelvane::testing;

TEST(Netsh, PathIsBuiltFromAnExplicitAbsoluteSystemRoot) {
  {
    ScopedEnv root("SystemRoot", "/opt/windows");
    EXPECT_EQ(netsh_path(), std::filesystem::path("/opt/windows") / "System32" / "netsh.exe");
  }
  // Off Windows there is no default root, and a relative one would be looked
  // up in the current directory.
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("C:\\Windows"),
                                                 std::optional<std::string>("windows")}) {
    ScopedEnv env("SystemRoot", root);
    EXPECT_EQ(netsh_path(), std::nullopt) << root.value_or("(unset)");
    EXPECT_EQ(network_shell(), std::nullopt) << root.value_or("(unset)");
  }
}

TEST(Netsh, RunCapturesDecodedStandardOutput) {
  FakeNetsh netsh;
  netsh.reply(WLAN_INTERFACES, "SSID : Caf\xE9\r\n");
  EXPECT_EQ(run_netsh({"wlan", "show", "interfaces"}), "SSID : Caf\xEF\xBF\xBD\r\n");  // standard error left out
}

TEST(Netsh, RunThatCannotStartCountsAsEmpty) {
  ScratchDir empty;
  ScopedEnv root("SystemRoot", empty.path().string());
  EXPECT_EQ(run_netsh({"wlan", "show", "interfaces"}), "");
  const NetshAction action = run_netsh_action({"wlan", "connect", "name=x"});
  EXPECT_FALSE(action.started);
  EXPECT_EQ(action.error, "No such file or directory");
}

TEST(Netsh, RunCutOffByTheTimeLimitCountsAsEmpty) {
  FakeNetsh netsh;
  netsh.reply(WLAN_INTERFACES, WIFI_ON_CONTROLLER);
  netsh.hang(WLAN_INTERFACES);
  EXPECT_EQ(run_netsh({"wlan", "show", "interfaces"}, std::chrono::milliseconds(300)), "");

  netsh.hang(WLAN_CONNECT);
  const NetshAction action = run_netsh_action({"wlan", "connect", "name=x"}, std::chrono::milliseconds(300));
  EXPECT_TRUE(action.started);
  EXPECT_FALSE(action.succeeded);
}

}  // namespace
}  // namespace kestrelvane::platform::windows

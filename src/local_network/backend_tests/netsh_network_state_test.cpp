// The network state command through the network shell: the runs of netsh
// that the state is read from, against a stand-in netsh.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_network/backend_tests/netsh_state.hpp"
#include "local_network/network_state.hpp"
#include "platform/windows/netsh.hpp"
#include "platform/windows/netsh_network_service.hpp"
#include "platform/windows/netsh_readers.hpp"
#include "platform/windows/testing/fake_netsh.hpp"
#include "platform/windows/testing/netsh_fixtures.hpp"

namespace kestrelvane::platform::windows {
namespace {

using local_network::LocalNetworkState;
using local_network::to_json;

using ::testing::ElementsAre;
using namespace kestrelvane::testing;

// The state read afresh through the network shell.
LocalNetworkState get_local_network_state() {
  return local_network::get_local_network_state(*make_netsh_network_service());
}

// A netsh.exe waiting at the path a relative root would name, in the current
// directory: it must never run.
TEST(NetshNetworkStateCommand, WithoutANetworkShellNothingIsStarted) {
  ScratchDir cwd;
  const std::filesystem::path marker = cwd / "ran";
  // The scripts are shell scripts, and where a backslash is an ordinary character "C:\Windows" is
  // one relative directory name, so both land below `cwd`.
  for (const char* root : {"C:\\Windows", "windows"}) {
    write_script(cwd / root / "System32" / "netsh.exe", "echo \"$@\" >> '" + marker.string() + "'\n");
  }
  // The current directory belongs to the whole process, so it is put back before the test ends.
  // The checks in between are EXPECTs, which don't return early and skip that.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // With no value, falling back to "C:\Windows" would find the first script; with "windows",
  // resolving it against the current directory would find the second.
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>("windows")}) {
    ScopedEnv env("SystemRoot", root);
    EXPECT_EQ(to_json(get_local_network_state()), ALL_EMPTY);
    EXPECT_EQ(run_netsh({"wlan", "show", "interfaces"}), "");
    EXPECT_FALSE(run_netsh_action({"wlan", "connect", "name=x"}).started);
  }
  std::filesystem::current_path(previous);
  // Either script creates the marker by appending its arguments, so a failure prints which
  // commands ran.
  EXPECT_FALSE(std::filesystem::exists(marker)) << read_file(marker).value_or("");
}

TEST(NetshNetworkStateCommand, RunsTheFourQueriesThenReads) {
  FakeNetsh netsh;
  const NetshOutputs outputs = on_controller_wifi();
  netsh.reply(WLAN_INTERFACES, outputs.wlan_interfaces);
  netsh.reply(WLAN_PROFILES, outputs.wlan_profiles);
  netsh.reply(IPV4_INTERFACES, outputs.ipv4_interfaces);
  netsh.reply(IPV4_ADDRESSES, outputs.ipv4_addresses);

  // Both sides go through the same readers, so this compares what the runs delivered with the
  // texts given, not how they are read. The expected side starts no netsh and adds nothing to
  // `runs()`.
  EXPECT_EQ(to_json(get_local_network_state()), to_json(read_local_network_state(outputs)));
  using Args = std::vector<std::string>;
  // ElementsAre fixes order and count: a repeated, extra or reordered query fails.
  EXPECT_THAT(netsh.runs(), ElementsAre(Args{"wlan", "show", "interfaces"}, Args{"wlan", "show", "profiles"},
                                        Args{"interface", "ipv4", "show", "interfaces"},
                                        Args{"interface", "ipv4", "show", "addresses"}));
}

TEST(NetshNetworkStateCommand, MissingNetshGivesTheAllEmptyState) {
  ScratchDir empty;
  // Unlike the relative root above, this directory exists but holds no System32/netsh.exe.
  ScopedEnv root("SystemRoot", empty.path().string());
  EXPECT_EQ(to_json(get_local_network_state()), ALL_EMPTY);
}

TEST(NetshNetworkStateCommand, RefusedQueriesAreReadFromWhatTheyPrinted) {
  FakeNetsh netsh;
  netsh.reply(WLAN_INTERFACES, "The Wireless AutoConfig Service (wlansvc) is not running.\r\n");
  netsh.exit_with(WLAN_INTERFACES, 1);
  netsh.reply(IPV4_ADDRESSES, ipv4_addresses(ipv4_section("Ethernet", "192.168.100.20")));
  // The address must still be listed although its query exits with 1: a failing exit code does not
  // discard the printed text.
  netsh.exit_with(IPV4_ADDRESSES, 1);
  const LocalNetworkState state = get_local_network_state();
  EXPECT_FALSE(state.wifiConnected);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("192.168.100.20"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

// The network state through the network shell: what the page is answered
// from netsh's outputs, and the runs of netsh that the state is read from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace kestrelvane::testing;

// The answer when nothing is connected, saved or addressed. `configuredSsid` and
// `hasProvisionedPassword` keep their values here because they do not come from netsh's outputs:
// the fully connected state below expects the same two.
const nlohmann::ordered_json ALL_EMPTY = {
    {"available", true},
    {"wifiConnected", false},
    {"ssid", nullptr},
    {"savedControllerProfile", nullptr},
    {"configuredSsid", "KestrelVane-Controllers"},
    {"hasProvisionedPassword", true},
    {"ipv4Addresses", nlohmann::ordered_json::array()},
    {"hasControllerSubnet", false},
    {"isControllerWifi", false},
};

// The state the page is answered with from the four outputs.
LocalNetworkState read_local_network_state(const NetshOutputs& outputs) {
  // Starts no process, so a test can set the outputs by hand. The service passes its captured
  // outputs to the same `read_network_facts`, which is why the two routes can be compared for
  // equality.
  return local_network::read_local_network_state(read_network_facts(outputs));
}

// The state read afresh through the network shell.
LocalNetworkState get_local_network_state() {
  // Makes a new service for the call, which runs whatever netsh.exe the current SystemRoot leads
  // to. A test must therefore set up its environment before calling this.
  return local_network::get_local_network_state(*make_netsh_network_service());
}

// A PC joined to the controller's Wi-Fi and wired to another network at once. The Ethernet section
// comes first on purpose: the tests can then tell the shell's order from the order of the answer.
NetshOutputs on_controller_wifi() {
  return NetshOutputs{
      WIFI_ON_CONTROLLER,
      wlan_profiles({"Harbour Office 5G", "KestrelVane-Controllers"}),
      IPV4_INTERFACES_TABLE,
      ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Wi-Fi", "10.42.0.23")),
  };
}

// Even empty outputs give one interface, a Wi-Fi that is not connected, so this also covers a
// state built from a lone interface without addresses.
TEST(NetworkState, EmptyOutputsGiveTheAllEmptyState) {
  EXPECT_EQ(to_json(read_local_network_state({})), ALL_EMPTY);
}

TEST(NetworkState, ReadsAPcOnTheControllerWifi) {
  const nlohmann::ordered_json expected = {
      {"available", true},
      {"wifiConnected", true},
      {"ssid", "KestrelVane-Controllers"},
      {"savedControllerProfile", "KestrelVane-Controllers"},
      {"configuredSsid", "KestrelVane-Controllers"},
      {"hasProvisionedPassword", true},
      {"ipv4Addresses", {"10.42.0.23", "192.168.1.5"}},
      {"hasControllerSubnet", true},
      {"isControllerWifi", true},
  };
  EXPECT_EQ(to_json(read_local_network_state(on_controller_wifi())), expected);
}

// The match ignores case and looks at the beginning of the name. "KESTRELVANE-TANK-2" passes
// although it differs from the configured SSID, and "kestrelvane" passes with nothing after the
// prefix, while "My KestrelVane-Controllers" holds the prefix too late and fails.
TEST(NetworkState, ControllerWifiIsAnySsidBeginningWithThePrefix) {
  struct Case {
    std::string ssid;
    bool controller;
  } cases[] = {
      {"KestrelVane-Controllers", true},
      {"KESTRELVANE-TANK-2", true},  // a second controller's network
      {"kestrelvane", true},
      {"My KestrelVane-Controllers", false},
      {"Harbour Office 5G", false},
  };
  for (const Case& c : cases) {
    NetshOutputs outputs;
    // The other three outputs stay empty, so the flag has to follow from the SSID alone, without a
    // saved profile or an address.
    outputs.wlan_interfaces = wlan_interfaces(wlan_interface("Wi-Fi", "connected", c.ssid));
    const LocalNetworkState state = read_local_network_state(outputs);
    EXPECT_EQ(state.isControllerWifi, c.controller) << c.ssid;
    EXPECT_EQ(state.ssid, c.ssid);
  }
}

// One flag follows the addresses and the other the SSID, so each half of this test sets one true
// and the other false. Deriving either from the other would break one of the halves.
TEST(NetworkState, SubnetAndControllerWifiAreIndependent) {
  // The access point's network reached over Ethernet, on another Wi-Fi.
  NetshOutputs outputs;
  outputs.wlan_interfaces = WIFI_ON_HOME_NETWORK;
  outputs.ipv4_interfaces = IPV4_INTERFACES_TABLE;
  outputs.ipv4_addresses = ipv4_addresses(ipv4_section("Ethernet", "10.42.0.50"));
  LocalNetworkState state = read_local_network_state(outputs);
  EXPECT_TRUE(state.hasControllerSubnet);
  EXPECT_FALSE(state.isControllerWifi);

  // On the controller's SSID before an address was assigned.
  outputs.wlan_interfaces = WIFI_ON_CONTROLLER;
  outputs.ipv4_addresses = ipv4_addresses(ipv4_section("Wi-Fi", "169.254.12.7"));
  state = read_local_network_state(outputs);
  EXPECT_FALSE(state.hasControllerSubnet);
  EXPECT_TRUE(state.isControllerWifi);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("169.254.12.7"));
}

TEST(NetworkState, WifiAddressesLeftOutWhileWifiIsDisconnected) {
  NetshOutputs outputs = on_controller_wifi();
  outputs.wlan_interfaces = WIFI_DISCONNECTED;
  const LocalNetworkState state = read_local_network_state(outputs);
  EXPECT_FALSE(state.wifiConnected);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("192.168.1.5"));
  EXPECT_FALSE(state.hasControllerSubnet);
}

// --- The runs ----------------------------------------------------------------

TEST(NetshPath, BuiltFromAnExplicitAbsoluteSystemRoot) {
  {
    // No file needs to exist at this root: `netsh_path` joins and checks the path without looking
    // at the disk, which is left to `network_shell`.
    ScopedEnv root("SystemRoot", "/opt/windows");
    EXPECT_EQ(netsh_path(), std::filesystem::path("/opt/windows") / "System32" / "netsh.exe");
  }
  // Off Windows there is no default root, and a relative one would be looked
  // up in the current directory.
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("C:\\Windows"),
                                                 std::optional<std::string>("windows")}) {
    // The unset and the empty value return before a path is built. The other two are joined first
    // and then refused as not absolute; a backslash is an ordinary character off Windows, so
    // "C:\Windows" is just a relative name there.
    ScopedEnv env("SystemRoot", root);
    EXPECT_EQ(netsh_path(), std::nullopt) << root.value_or("(unset)");
    EXPECT_EQ(network_shell(), std::nullopt) << root.value_or("(unset)");
  }
}

// A netsh.exe waiting at the path a relative root would name, in the current
// directory: it must never run.
TEST(NetworkStateCommand, WithoutANetworkShellNothingIsStarted) {
  ScratchDir cwd;
  const std::filesystem::path marker = cwd / "ran";
  for (const char* root : {"C:\\Windows", "windows"}) {
    // Off Windows "C:\Windows" is a single directory name, so both scripts lie below the scratch
    // directory. A script that runs appends its arguments to the marker, so one wrong start is
    // enough to leave a trace.
    write_script(cwd / root / "System32" / "netsh.exe", "echo \"$@\" >> '" + marker.string() + "'\n");
  }
  const std::filesystem::path previous = std::filesystem::current_path();
  // Without this change of directory a relative root would find no script, and the test would pass
  // even if relative paths were run.
  std::filesystem::current_path(cwd.path());
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>("windows")}) {
    ScopedEnv env("SystemRoot", root);
    EXPECT_EQ(to_json(get_local_network_state()), ALL_EMPTY);
    EXPECT_FALSE(run_netsh({"wlan", "show", "interfaces"}).started);
    EXPECT_FALSE(run_netsh_action({"wlan", "connect", "name=x"}).started);
  }
  // The current directory belongs to the whole process, so it must be set back for the tests that
  // follow. The checks in the loop are EXPECT ones, which do not leave the function when they
  // fail, so this line is still reached.
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists(marker)) << read_file(marker).value_or("");
}

TEST(NetworkStateCommand, RunsTheFourQueriesThenReads) {
  FakeNetsh netsh;
  const NetshOutputs outputs = on_controller_wifi();
  netsh.reply(WLAN_INTERFACES, outputs.wlan_interfaces);
  netsh.reply(WLAN_PROFILES, outputs.wlan_profiles);
  netsh.reply(IPV4_INTERFACES, outputs.ipv4_interfaces);
  netsh.reply(IPV4_ADDRESSES, outputs.ipv4_addresses);

  // The state read through real runs must equal the one read straight from the same texts, which
  // shows that each output reaches its own field.
  EXPECT_EQ(to_json(get_local_network_state()), to_json(read_local_network_state(outputs)));
  using Args = std::vector<std::string>;
  // Pins the order and the number of the runs as well as their arguments: a repeated or an extra
  // query fails here.
  EXPECT_THAT(netsh.runs(), ElementsAre(Args{"wlan", "show", "interfaces"}, Args{"wlan", "show", "profiles"},
                                        Args{"interface", "ipv4", "show", "interfaces"},
                                        Args{"interface", "ipv4", "show", "addresses"}));
}

TEST(NetworkStateCommand, MissingNetshGivesTheAllEmptyState) {
  ScratchDir empty;
  // This root is absolute, so `netsh_path` gives a path and the file check in `network_shell` is
  // what fails, unlike the unset and relative roots above.
  ScopedEnv root("SystemRoot", empty.path().string());
  EXPECT_EQ(to_json(get_local_network_state()), ALL_EMPTY);
}

TEST(NetworkStateCommand, RefusedQueriesAreReadFromWhatTheyPrinted) {
  FakeNetsh netsh;
  // The message holds no colon, so the Wi-Fi reader finds no key in it and reports no connection.
  // The address query also exits with 1, yet its section is read like any other.
  netsh.reply(WLAN_INTERFACES, "The Wireless AutoConfig Service (wlansvc) is not running.\r\n");
  netsh.exit_with(WLAN_INTERFACES, 1);
  netsh.reply(IPV4_ADDRESSES, ipv4_addresses(ipv4_section("Ethernet", "192.168.100.20")));
  netsh.exit_with(IPV4_ADDRESSES, 1);
  const LocalNetworkState state = get_local_network_state();
  EXPECT_FALSE(state.wifiConnected);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("192.168.100.20"));
}

TEST(RunNetsh, CapturesDecodedStandardOutput) {
  FakeNetsh netsh;
  // 0xE9 would open a three-byte UTF-8 sequence, but a carriage return follows, so this one byte
  // is invalid and becomes U+FFFD, the bytes EF BF BD.
  netsh.reply(WLAN_INTERFACES, "SSID : Caf\xE9\r\n");
  const NetshQuery query = run_netsh({"wlan", "show", "interfaces"});
  EXPECT_TRUE(query.started);
  EXPECT_EQ(query.output, "SSID : Caf\xEF\xBF\xBD\r\n");  // standard error left out
}

TEST(RunNetsh, FailsWithTheSystemsReasonWhenNetshCannotStart) {
  ScratchDir empty;
  ScopedEnv root("SystemRoot", empty.path().string());
  const NetshQuery query = run_netsh({"wlan", "show", "interfaces"});
  EXPECT_FALSE(query.started);
  EXPECT_EQ(query.error, "Failed to inspect Windows network interfaces: No such file or directory");
  EXPECT_EQ(query_netsh({"wlan", "show", "interfaces"}), "");
}

TEST(RunNetsh, ARunCutOffByTheTimeLimitCountsAsEmpty) {
  FakeNetsh netsh;
  netsh.reply(WLAN_INTERFACES, WIFI_ON_CONTROLLER);
  netsh.hang(WLAN_INTERFACES);
  const NetshQuery query = run_netsh({"wlan", "show", "interfaces"}, std::chrono::milliseconds(300));
  EXPECT_TRUE(query.started);
  EXPECT_EQ(query.output, "");

  netsh.hang(WLAN_CONNECT);
  // The 300 milliseconds replace the ten-second default, so the hanging run ends soon. Being cut
  // off is neither a failed start nor an exit, hence started but not succeeded.
  const NetshAction action = run_netsh_action({"wlan", "connect", "name=x"}, std::chrono::milliseconds(300));
  EXPECT_TRUE(action.started);
  EXPECT_FALSE(action.succeeded);
}

}  // namespace
}  // namespace kestrelvane::platform::windows

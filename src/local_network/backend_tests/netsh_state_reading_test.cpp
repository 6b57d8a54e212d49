// The network state read from the network shell's outputs: what the page is
// answered with once netsh's four outputs went through the readers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "local_network/backend_tests/netsh_state.hpp"
#include "local_network/network_state.hpp"
#include "platform/windows/netsh_readers.hpp"
#include "platform/windows/testing/netsh_fixtures.hpp"

namespace kestrelvane::platform::windows {
namespace {

using local_network::LocalNetworkState;
using local_network::to_json;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace kestrelvane::testing;

TEST(NetshStateReading, EmptyOutputsGiveTheAllEmptyState) {
  EXPECT_EQ(to_json(read_local_network_state({})), ALL_EMPTY);
}

TEST(NetshStateReading, ReadsAPcOnTheControllerWifi) {
  const json expected = {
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

TEST(NetshStateReading, ControllerWifiIsAnySsidBeginningWithThePrefix) {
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
    outputs.wlan_interfaces = wlan_interfaces(wlan_interface("Wi-Fi", "connected", c.ssid));
    const LocalNetworkState state = read_local_network_state(outputs);
    EXPECT_EQ(state.isControllerWifi, c.controller) << c.ssid;
    EXPECT_EQ(state.ssid, c.ssid);
  }
}

TEST(NetshStateReading, SubnetAndControllerWifiAreIndependent) {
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

TEST(NetshStateReading, WifiAddressesLeftOutWhileWifiIsDisconnected) {
  NetshOutputs outputs = on_controller_wifi();
  outputs.wlan_interfaces = WIFI_DISCONNECTED;
  const LocalNetworkState state = read_local_network_state(outputs);
  EXPECT_FALSE(state.wifiConnected);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("192.168.1.5"));
  EXPECT_FALSE(state.hasControllerSubnet);
}

// --- Saved controller profile -----------------------------------------------

// The saved controller profile the network state finds in a profile listing.
std::optional<std::string> saved_controller_profile(std::string_view listing) {
  return local_network::find_saved_controller_profile(read_user_profiles(listing));
}

TEST(NetshStateReading, SavedProfileSearchPicksTheControllerProfile) {
  struct Case {
    std::string listing;
    std::optional<std::string> found;
  } cases[] = {
      {wlan_profiles({"Harbour Office 5G", "KestrelVane-Controllers"}), "KestrelVane-Controllers"},
      // An exact name further down beats an earlier prefix match, spelled as listed.
      {wlan_profiles({"kestrelvane-lab", "KESTRELVANE-CONTROLLERS"}), "KESTRELVANE-CONTROLLERS"},
      // Of two prefix matches the first listed wins.
      {wlan_profiles({"Harbour", "KestrelVane-Tank2", "kestrelvane-lab"}), "KestrelVane-Tank2"},
      {wlan_profiles({"Harbour", "My KestrelVane"}), std::nullopt},  // prefix only at the start
      {wlan_profiles({}), std::nullopt},
      {"", std::nullopt},
      // Current-user profiles count too; only "user profile" lines are read.
      {"    Current User Profile : KestrelVane-Controllers\r\n", "KestrelVane-Controllers"},
      {"    Profile : KestrelVane-Controllers\r\n", std::nullopt},
      // A colon inside the name survives; an empty value is skipped.
      {"All User Profile :\nAll User Profile : kestrelvane:spare\n", "kestrelvane:spare"},
      {"User profiles\nKestrelVane-Controllers\n", std::nullopt},  // no colon
  };
  for (const Case& c : cases) EXPECT_EQ(saved_controller_profile(c.listing), c.found) << c.listing;
}

// --- Address collection ----------------------------------------------------

// The addresses the network state lists from "interface ipv4 show
// addresses" output, with `connected` listed as connected interfaces and the
// Wi-Fi connected or not.
std::vector<std::string> listed_addresses(const std::string& addresses, const std::set<std::string>& connected,
                                          bool wifi_connected) {
  NetshOutputs outputs;
  outputs.wlan_interfaces = wifi_connected ? WIFI_ON_CONTROLLER : WIFI_DISCONNECTED;
  outputs.ipv4_interfaces = connected.empty() ? "" : interface_table(connected);
  outputs.ipv4_addresses = addresses;
  return local_network::read_local_network_state(read_network_facts(outputs)).ipv4Addresses;
}

TEST(NetshStateReading, KeepsAddressesOfConnectedInterfacesInOrder) {
  const std::string text =
      ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Ethernet 2", "192.168.7.9") +
                     ipv4_section("Wi-Fi", "10.42.0.23"));
  const auto connected = read_connected_interfaces(IPV4_INTERFACES_TABLE);
  // "Ethernet 2" is disconnected; loopback is never listed; the state lists
  // the access point's network first.
  EXPECT_THAT(listed_addresses(text, connected, true), ElementsAre("10.42.0.23", "192.168.1.5"));
}

TEST(NetshStateReading, LeavesOutWifiAddressesWhileWifiIsNotConnected) {
  const std::string text = ipv4_addresses(ipv4_section("Wi-Fi", "10.42.0.23") + ipv4_section("Wi-Fi 2", "10.42.0.24") +
                                          ipv4_section("WLAN", "10.42.0.25") + ipv4_section("Ethernet", "192.168.1.5"));
  const std::set<std::string> connected = {"wi-fi", "wi-fi 2", "wlan", "ethernet"};
  EXPECT_THAT(listed_addresses(text, connected, false), ElementsAre("192.168.1.5"));
  EXPECT_THAT(listed_addresses(text, connected, true),
              ElementsAre("10.42.0.23", "10.42.0.24", "10.42.0.25", "192.168.1.5"));
  // With no connected-interface set only the Wi-Fi rule filters.
  EXPECT_THAT(listed_addresses(text, {}, false), ElementsAre("192.168.1.5"));
  EXPECT_THAT(listed_addresses(text, {}, true), ::testing::SizeIs(4));
}

TEST(NetshStateReading, AddressesBeforeTheFirstSectionAreNeverFiltered) {
  const std::string text = "IP Address: 10.42.0.7\n" + ipv4_section("Wi-Fi", "10.42.0.8") +
                           ipv4_section("Ethernet 9", "192.168.1.5");
  EXPECT_THAT(listed_addresses(text, {"ethernet"}, false), ElementsAre("10.42.0.7"));
}

TEST(NetshStateReading, AddressSectionHeaderRules) {
  // Without both quotes there is no current interface, so nothing filters.
  EXPECT_THAT(listed_addresses("Configuration for interface \"Wi-Fi\nIP Address: 10.42.0.8\n", {"ethernet"}, false),
              ElementsAre("10.42.0.8"));
  // Header text is matched ignoring case; names are trimmed and lower-cased.
  EXPECT_THAT(listed_addresses("CONFIGURATION FOR INTERFACE \"  Ethernet \"\nIP Address: 192.168.1.5\n",
                                  {"ethernet"}, false),
              ElementsAre("192.168.1.5"));
  // An empty name is a current interface that matches no connected one.
  EXPECT_THAT(listed_addresses("Configuration for interface \"\"\nIP Address: 192.168.1.5\n", {"ethernet"}, false),
              IsEmpty());
  // No space after "interface": not a header, so the earlier section goes on.
  EXPECT_THAT(listed_addresses("Configuration for interface \"Wi-Fi\"\nConfiguration for interface\"Ethernet\"\n"
                                  "IP Address: 10.42.0.8\n",
                                  {}, false),
              IsEmpty());
}

TEST(NetshStateReading, AddressCandidateRules) {
  struct Case {
    std::string line;
    bool listed;
  } cases[] = {
      {"IP Address: 127.0.0.1", false},
      {"IP Address: 127.0.0.2", true},
      {"IP Address: 010.42.0.1", false},
      {"IP Address: 10.42.0", false},
      {"IP Address: 10.42.0.1/24", false},
      {"IP Address: 10.42.0.1 (Preferred)", true},  // first word only
      {"IP Address:", false},
      {"ip address  :  10.42.0.1", true},
      {"IPv4 Address: 10.42.0.1", false},  // other key
      {"Default Gateway: 10.42.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed_addresses(c.line, {}, true).size(), c.listed ? 1u : 0u) << c.line;
  }
}

TEST(NetshStateReading, ListsTheSameAddressOnce) {
  const std::string text = ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Ethernet 3", "192.168.1.5");
  EXPECT_THAT(listed_addresses(text, {}, true), ElementsAre("192.168.1.5"));
}

TEST(NetshStateReading, AWifiSectionTheTableLeavesOutKeepsTheWifisState) {
  // Joined, no SSID reported yet; the table does not list the Wi-Fi as connected.
  NetshOutputs outputs;
  outputs.wlan_interfaces = "Name : Wi-Fi\nState : connected\n";
  outputs.ipv4_interfaces = interface_table({"ethernet"});
  outputs.ipv4_addresses = ipv4_section("Wi-Fi", "10.42.0.23") + ipv4_section("Ethernet", "192.168.1.5");
  const LocalNetworkState state = read_local_network_state(outputs);
  EXPECT_TRUE(state.wifiConnected);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("192.168.1.5"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

#include "local_network/netsh_readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_network/controller_network.hpp"
#include "local_network/testing/netsh_fixtures.hpp"

namespace kestrelvane::local_network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace kestrelvane::testing;

// --- Wi-Fi reading ---------------------------------------------------------

TEST(WifiReading, ReadsTheConnectedInterface) {
  const WifiReading reading = read_wifi_interfaces(WIFI_ON_CONTROLLER);
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, "KestrelVane-Controllers");

  const WifiReading off = read_wifi_interfaces(WIFI_DISCONNECTED);
  EXPECT_FALSE(off.connected);
  EXPECT_EQ(off.ssid, std::nullopt);
}

TEST(WifiReading, ChoosesAmongSeveralInterfaces) {
  const std::string off = wlan_interface("Wi-Fi", "disconnected", "");
  const std::string controller = wlan_interface("Wi-Fi 2", "connected", "KestrelVane-Controllers");
  const std::string home = wlan_interface("Wi-Fi 3", "connected", "Harbour Office 5G");
  const std::string controller_left = wlan_interface("Wi-Fi 2", "disconnected", "KestrelVane-Controllers");

  // The second, connected interface is reported after a disconnected first one.
  WifiReading reading = read_wifi_interfaces(crlf(wlan_interfaces(off + controller, 2)));
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, "KestrelVane-Controllers");

  // Of two connected interfaces the first listed wins.
  reading = read_wifi_interfaces(crlf(wlan_interfaces(home + controller, 2)));
  EXPECT_EQ(reading.ssid, "Harbour Office 5G");

  // A connected interface followed by a disconnected one that still names an
  // SSID: the first stays chosen.
  reading = read_wifi_interfaces(crlf(wlan_interfaces(controller + controller_left, 2)));
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, "KestrelVane-Controllers");

  // A disconnected interface's SSID is not carried into the next block.
  reading = read_wifi_interfaces(crlf(wlan_interfaces(controller_left + off, 2)));
  EXPECT_FALSE(reading.connected);
  EXPECT_EQ(reading.ssid, std::nullopt);
}

TEST(WifiReading, ConnectedLastBlockWithoutSsidHasNoSsid) {
  const std::string text = wlan_interfaces(wlan_interface("Wi-Fi", "disconnected", "") +
                                               "    Name                   : Wi-Fi 2\n"
                                               "    State                  : connected\n\n",
                                           2);
  const WifiReading reading = read_wifi_interfaces(text);
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, std::nullopt);
}

TEST(WifiReading, SsidLineRules) {
  struct Case {
    std::string lines;
    std::optional<std::string> ssid;
  } cases[] = {
      {"SSID : bssid", std::nullopt},  // a network named bssid, any case
      {"SSID : BSSID", std::nullopt},
      {"SSID :   ", std::nullopt},
      {"SSID : Lab:Bench 2 ", "Lab:Bench 2"},                      // colon inside the SSID survives
      {"ssid:first\nSSID : second", "second"},                     // a later SSID replaces
      {"SSID : kept\nBSSID : b8:27:eb:aa:bb:cc", "kept"},          // older form of the BSSID line
      {"SSID : kept\n : orphan value\nno colon here", "kept"},      // empty keys and colon-less lines skipped
  };
  for (const Case& c : cases) {
    const WifiReading reading = read_wifi_interfaces("Name : Wi-Fi\nState : Connected\n" + c.lines);
    EXPECT_TRUE(reading.connected) << c.lines;
    EXPECT_EQ(reading.ssid, c.ssid) << c.lines;
  }
}

TEST(WifiReading, OnlyTheStateConnectedCounts) {
  for (const char* state : {"disconnected", "associating", "authenticating", "connected, roaming", ""}) {
    const WifiReading reading =
        read_wifi_interfaces(std::string("Name : Wi-Fi\nState : ") + state + "\nSSID : KestrelVane-Controllers\n");
    EXPECT_FALSE(reading.connected) << state;
    EXPECT_EQ(reading.ssid, std::nullopt) << state;
  }
}

TEST(WifiReading, OtherLanguagesAndEmptyOutputReadAsNotConnected) {
  const std::string german = crlf(
      "\nEs ist 1 Schnittstelle auf dem System vorhanden:\n\n    Name                   : WLAN\n"
      "    Status                 : Verbunden\n    SSID                   : KestrelVane-Controllers\n");
  EXPECT_FALSE(read_wifi_interfaces(german).connected);
  EXPECT_FALSE(read_wifi_interfaces("").connected);
}

// --- Saved-profile search --------------------------------------------------

TEST(SavedProfileSearch, PicksTheControllerProfile) {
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
  for (const Case& c : cases) EXPECT_EQ(find_saved_controller_profile(c.listing), c.found) << c.listing;
}

// --- Connected-interface set -----------------------------------------------

TEST(ConnectedInterfaces, ReadsConnectedRowsOnly) {
  EXPECT_THAT(read_connected_interfaces(IPV4_INTERFACES_TABLE),
              ElementsAre("ethernet", "loopback pseudo-interface 1", "wi-fi"));
}

TEST(ConnectedInterfaces, RowRules) {
  struct Case {
    std::string row;
    std::set<std::string> names;
  } cases[] = {
      {" 12  25  1500  Connected   Wi-Fi 2  ", {"wi-fi 2"}},
      {" 18  35  1500  disconnected  Ethernet 2", {}},
      {"Idx  Met  MTU  State  Name", {}},                           // header
      {"---  ---  ---  -----  ----", {}},                           // rule
      {"12a  25  1500  connected  Wi-Fi", {}},                      // index not a number
      {" 12  25  1500  connected", {}},                             // no name
      {" 12  25  connected", {}},                                   // too few columns
      {" 12  25  1500  connected  Caf\xC3\xA9 LAN", {"caf\xC3\xA9 lan"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_connected_interfaces(c.row), c.names) << c.row;
}

// --- Address collection ----------------------------------------------------

TEST(AddressCollection, KeepsAddressesOfConnectedInterfacesInOrder) {
  const std::string text =
      ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Ethernet 2", "192.168.7.9") +
                     ipv4_section("Wi-Fi", "10.42.0.23"));
  const auto connected = read_connected_interfaces(IPV4_INTERFACES_TABLE);
  // "Ethernet 2" is disconnected; loopback is never listed.
  EXPECT_THAT(read_ipv4_addresses(text, connected, true), ElementsAre("192.168.1.5", "10.42.0.23"));
}

TEST(AddressCollection, LeavesOutWifiAddressesWhileWifiIsNotConnected) {
  const std::string text = ipv4_addresses(ipv4_section("Wi-Fi", "10.42.0.23") + ipv4_section("Wi-Fi 2", "10.42.0.24") +
                                          ipv4_section("WLAN", "10.42.0.25") + ipv4_section("Ethernet", "192.168.1.5"));
  const std::set<std::string> connected = {"wi-fi", "wi-fi 2", "wlan", "ethernet"};
  EXPECT_THAT(read_ipv4_addresses(text, connected, false), ElementsAre("192.168.1.5"));
  EXPECT_THAT(read_ipv4_addresses(text, connected, true),
              ElementsAre("10.42.0.23", "10.42.0.24", "10.42.0.25", "192.168.1.5"));
  // With no connected-interface set only the Wi-Fi rule filters.
  EXPECT_THAT(read_ipv4_addresses(text, {}, false), ElementsAre("192.168.1.5"));
  EXPECT_THAT(read_ipv4_addresses(text, {}, true), ::testing::SizeIs(4));
}

TEST(AddressCollection, AddressesBeforeTheFirstSectionAreNeverFiltered) {
  const std::string text = "IP Address: 10.42.0.7\n" + ipv4_section("Wi-Fi", "10.42.0.8") +
                           ipv4_section("Ethernet 9", "192.168.1.5");
  EXPECT_THAT(read_ipv4_addresses(text, {"ethernet"}, false), ElementsAre("10.42.0.7"));
}

TEST(AddressCollection, SectionHeaderRules) {
  // Without both quotes there is no current interface, so nothing filters.
  EXPECT_THAT(read_ipv4_addresses("Configuration for interface \"Wi-Fi\nIP Address: 10.42.0.8\n", {"ethernet"}, false),
              ElementsAre("10.42.0.8"));
  // Header text is matched ignoring case; names are trimmed and lower-cased.
  EXPECT_THAT(read_ipv4_addresses("CONFIGURATION FOR INTERFACE \"  Ethernet \"\nIP Address: 192.168.1.5\n",
                                  {"ethernet"}, false),
              ElementsAre("192.168.1.5"));
  // An empty name is a current interface that matches no connected one.
  EXPECT_THAT(read_ipv4_addresses("Configuration for interface \"\"\nIP Address: 192.168.1.5\n", {"ethernet"}, false),
              IsEmpty());
  // No space after "interface": not a header, so the earlier section goes on.
  EXPECT_THAT(read_ipv4_addresses("Configuration for interface \"Wi-Fi\"\nConfiguration for interface\"Ethernet\"\n"
                                  "IP Address: 10.42.0.8\n",
                                  {}, false),
              IsEmpty());
}

TEST(AddressCollection, CandidateRules) {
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
    EXPECT_EQ(read_ipv4_addresses(c.line, {}, true).size(), c.listed ? 1u : 0u) << c.line;
  }
}

TEST(AddressCollection, ListsTheSameAddressOnce) {
  const std::string text = ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Ethernet 3", "192.168.1.5");
  EXPECT_THAT(read_ipv4_addresses(text, {}, true), ElementsAre("192.168.1.5"));
}

TEST(DottedDecimal, Table) {
  for (const char* good : {"0.0.0.0", "10.42.0.1", "255.255.255.255", "192.168.100.7", "1.2.3.4"}) {
    EXPECT_TRUE(is_dotted_decimal_ipv4(good)) << good;
  }
  for (const char* bad : {"", "10.42.0", "10.42.0.1.5", "256.1.1.1", "01.1.1.1", "1.1.1.00", "1..1.1", ".1.1.1",
                          "1.1.1.1.", "1.1.1.1 ", "+1.1.1.1", "1.1.1.1000", "0001.1.1.1", "a.b.c.d", "::1",
                          "1.1.1.-1"}) {
    EXPECT_FALSE(is_dotted_decimal_ipv4(bad)) << bad;
  }
}

TEST(AddressOrder, ControllerNetworksFirstStableWithin) {
  EXPECT_EQ(ipv4_priority("10.42.0.23"), 0);
  EXPECT_EQ(ipv4_priority("192.168.100.7"), 1);
  EXPECT_EQ(ipv4_priority("10.42.1.5"), 2);
  EXPECT_EQ(ipv4_priority("192.168.1.5"), 2);

  std::vector<std::string> addresses = {"192.168.1.5", "10.42.0.23", "192.168.100.7", "10.42.0.99", "172.16.0.4"};
  order_by_priority(addresses);
  EXPECT_THAT(addresses, ElementsAre("10.42.0.23", "10.42.0.99", "192.168.100.7", "192.168.1.5", "172.16.0.4"));
}

}  // namespace
}  // namespace kestrelvane::local_network

/*
 * Checks the netsh readers on text alone, without starting a process. The single readers come
 * first, with inputs from the shared fixtures or from short lines written in place, so that a
 * failure points at one rule. The joined facts come last: `describe` flattens them to one line per
 * interface, which lets a single comparison cover order, kind, state, SSID and addresses.
 */
#include "platform/windows/netsh_readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/testing/netsh_fixtures.hpp"

namespace kestrelvane::platform::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace kestrelvane::testing;

// --- Wi-Fi reading ---------------------------------------------------------

TEST(NetshReaders, WifiReadsTheConnectedInterface) {
  const WifiReading reading = read_wifi_interfaces(WIFI_ON_CONTROLLER);
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, "KestrelVane-Controllers");

  const WifiReading off = read_wifi_interfaces(WIFI_DISCONNECTED);
  // The result must be a definite "not connected" with no SSID at all, not an empty string.
  EXPECT_FALSE(off.connected);
  EXPECT_EQ(off.ssid, std::nullopt);
}

TEST(NetshReaders, WifiChoosesAmongSeveralInterfaces) {
  const std::string off = wlan_interface("Wi-Fi", "disconnected", "");
  const std::string controller = wlan_interface("Wi-Fi 2", "connected", "KestrelVane-Controllers");
  const std::string home = wlan_interface("Wi-Fi 3", "connected", "Harbour Office 5G");
  // The same interface after it was left: disconnected, yet still naming its SSID. It tests that
  // neither a stale name nor a later block spoils the reading.
  const std::string controller_left = wlan_interface("Wi-Fi 2", "disconnected", "KestrelVane-Controllers");

  // The second, connected interface is reported after a disconnected first one.
  WifiReading reading = read_wifi_interfaces(crlf(wlan_interfaces(off + controller, 2)));
  EXPECT_TRUE(reading.connected);
  // The first block never has both a connection and an SSID, so the second "Name" line resets the
  // values and reading goes on.
  EXPECT_EQ(reading.ssid, "KestrelVane-Controllers");

  // Of two connected interfaces the first listed wins.
  reading = read_wifi_interfaces(crlf(wlan_interfaces(home + controller, 2)));
  // The "Name" line of the second block finds a connection and an SSID already held and ends the
  // loop, so the controller's SSID is never read.
  EXPECT_EQ(reading.ssid, "Harbour Office 5G");

  // A connected interface followed by a disconnected one that still names an
  // SSID: the first stays chosen.
  reading = read_wifi_interfaces(crlf(wlan_interfaces(controller + controller_left, 2)));
  // If the last block decided here, the reading would be disconnected; stopping at its "Name" line
  // is what keeps the first.
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, "KestrelVane-Controllers");

  // A disconnected interface's SSID is not carried into the next block.
  reading = read_wifi_interfaces(crlf(wlan_interfaces(controller_left + off, 2)));
  EXPECT_FALSE(reading.connected);
  // Two steps guard this: the next "Name" line clears the SSID, and a reading without a connection
  // hands none out.
  EXPECT_EQ(reading.ssid, std::nullopt);
}

// An interface can be connected before its SSID is reported. No block here holds both, so the loop
// runs to the end and the last block gives a connection without a name.
TEST(NetshReaders, WifiConnectedLastBlockWithoutSsidHasNoSsid) {
  const std::string text = wlan_interfaces(wlan_interface("Wi-Fi", "disconnected", "") +
                                               "    Name                   : Wi-Fi 2\n"
                                               "    State                  : connected\n\n",
                                           2);
  const WifiReading reading = read_wifi_interfaces(text);
  EXPECT_TRUE(reading.connected);
  EXPECT_EQ(reading.ssid, std::nullopt);
}

TEST(NetshReaders, WifiSsidLineRules) {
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
    // The state comes first and is spelled "Connected", so each case starts from a connection
    // whatever its case rule, and a missing SSID can only come from the lines under test. In the
    // "BSSID" case the whole key is compared, so "bssid" does not pass for "ssid" and "kept"
    // survives.
    const WifiReading reading = read_wifi_interfaces("Name : Wi-Fi\nState : Connected\n" + c.lines);
    EXPECT_TRUE(reading.connected) << c.lines;
    EXPECT_EQ(reading.ssid, c.ssid) << c.lines;
  }
}

// The whole value has to match: "disconnected" and "connected, roaming" both contain the word and
// still do not count. The SSID line follows the state, so it is read and then withheld.
TEST(NetshReaders, WifiOnlyTheStateConnectedCounts) {
  for (const char* state : {"disconnected", "associating", "authenticating", "connected, roaming", ""}) {
    const WifiReading reading =
        read_wifi_interfaces(std::string("Name : Wi-Fi\nState : ") + state + "\nSSID : KestrelVane-Controllers\n");
    EXPECT_FALSE(reading.connected) << state;
    EXPECT_EQ(reading.ssid, std::nullopt) << state;
  }
}

TEST(NetshReaders, WifiInOtherLanguagesAndEmptyOutputReadAsNotConnected) {
  // The German key is "Status", not "state", so the connection is never set. The SSID line does
  // match, but without a connection its value is not handed out.
  const std::string german = crlf(
      "\nEs ist 1 Schnittstelle auf dem System vorhanden:\n\n    Name                   : WLAN\n"
      "    Status                 : Verbunden\n    SSID                   : KestrelVane-Controllers\n");
  EXPECT_FALSE(read_wifi_interfaces(german).connected);
  EXPECT_FALSE(read_wifi_interfaces("").connected);
}

// --- Profile listing -------------------------------------------------------

TEST(NetshReaders, ProfilesAreTheUserProfilesAsListed) {
  // The second name is given with a space on either side and comes back without them, because
  // values are trimmed. The order is that of the listing, not sorted.
  EXPECT_THAT(read_user_profiles(wlan_profiles({"Harbour Office 5G", " kestrelvane-lab "})),
              ElementsAre("Harbour Office 5G", "kestrelvane-lab"));
  EXPECT_THAT(read_user_profiles(""), IsEmpty());
}

// --- Connected-interface set -----------------------------------------------

TEST(NetshReaders, InterfacesAreTheConnectedRowsOnly) {
  // The result is a sorted set, so this order is alphabetical and says nothing about the table's.
  // The names are lower-cased, as the lookup by section name needs.
  EXPECT_THAT(read_connected_interfaces(IPV4_INTERFACES_TABLE),
              ElementsAre("ethernet", "loopback pseudo-interface 1", "wi-fi"));
}

// A row needs four columns, a first one of digits, "connected" in the fourth and a name after it.
// " 12  25  1500  connected" passes the first three tests and fails on its empty name, while " 12
// 25  connected" has three columns and fails at once. In the last row the two bytes of the
// accented letter stay as they are, since lower-casing touches ASCII letters alone.
TEST(NetshReaders, InterfaceRowRules) {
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

// --- The facts ---------------------------------------------------------------

// One interface of the facts in a line: "wifi|wired connected|off [ssid]: addresses".
std::string describe(const NetworkInterfaceFacts& interface) {
  std::string line = std::string(interface.wifi ? "wifi" : "wired") + (interface.connected ? " connected" : " off");
  // Printed whatever the state, so an SSID wrongly left on a disconnected interface would show up
  // in the comparison.
  if (interface.ssid) line += " " + *interface.ssid;
  line += ":";
  for (const std::string& address : interface.ipv4_addresses) line += " " + address;
  return line;
}

// Keeps the order of the facts, which is part of what the tests compare.
std::vector<std::string> describe(const NetworkFacts& facts) {
  std::vector<std::string> lines;
  for (const NetworkInterfaceFacts& interface : facts.interfaces) lines.push_back(describe(interface));
  return lines;
}

TEST(NetshReaders, FactsAreTheChosenWifiThenOneInterfacePerAddressSection) {
  NetshOutputs outputs;
  outputs.wlan_interfaces = WIFI_ON_CONTROLLER;
  outputs.wlan_profiles = wlan_profiles({"Harbour Office 5G", "KestrelVane-Controllers"});
  outputs.ipv4_interfaces = IPV4_INTERFACES_TABLE;
  outputs.ipv4_addresses = ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") +
                                          ipv4_section("Ethernet 2", "192.168.7.9") + ipv4_section("Wi-Fi", "10.42.0.23"));
  const NetworkFacts facts = read_network_facts(outputs);
  EXPECT_THAT(describe(facts), ElementsAre("wifi connected KestrelVane-Controllers:", "wired connected: 192.168.1.5",
                                           "wired off: 192.168.7.9", "wifi connected KestrelVane-Controllers: 10.42.0.23",
                                           "wired connected: 127.0.0.1"));
  EXPECT_THAT(facts.saved_wifi_profiles, ElementsAre("Harbour Office 5G", "KestrelVane-Controllers"));

  // Nothing printed: the Wi-Fi alone, not connected.
  EXPECT_THAT(describe(read_network_facts({})), ElementsAre("wifi off:"));
}

// Shows how the two kinds differ when the table leaves them out: a wired interface would turn off
// and keep its address, while a Wi-Fi one stays connected and loses it.
TEST(NetshReaders, FactsOfAWifiSectionTheTableLeavesOutKeepTheWifisState) {
  // Joined, no SSID reported yet; the table does not list the Wi-Fi as connected.
  NetshOutputs outputs;
  outputs.wlan_interfaces = "Name : Wi-Fi\nState : connected\n";
  outputs.ipv4_interfaces = interface_table({"ethernet"});
  outputs.ipv4_addresses = ipv4_section("Wi-Fi", "10.42.0.23") + ipv4_section("Ethernet", "192.168.1.5");
  EXPECT_THAT(describe(read_network_facts(outputs)),
              ElementsAre("wifi connected:", "wifi connected:", "wired connected: 192.168.1.5"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

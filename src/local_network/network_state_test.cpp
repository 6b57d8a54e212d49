/*
 * Tests how facts about network interfaces become the state record, and how that record is written
 * for the page. Most tests build made-up facts with the wifi and wired helpers and pass them
 * straight to read_local_network_state, so no network service or real adapter is needed. The rest
 * call the smaller rules directly: the choice of a saved profile, the check of an address text and
 * the order of addresses.
 */
#include "local_network/network_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/page_answer.hpp"
#include "local_network/wifi_connect.hpp"

namespace kestrelvane::local_network {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using platform::NetworkFacts;
using platform::NetworkInterfaceFacts;

// The two helpers differ in the leading Wi-Fi flag, and a wired interface never carries an SSID.
// Addresses default to none because the SSID tests do not need them.
NetworkInterfaceFacts wifi(bool connected, std::optional<std::string> ssid, std::vector<std::string> addresses = {}) {
  return NetworkInterfaceFacts{true, connected, std::move(ssid), std::move(addresses)};
}
NetworkInterfaceFacts wired(bool connected, std::vector<std::string> addresses) {
  return NetworkInterfaceFacts{false, connected, std::nullopt, std::move(addresses)};
}

// With no interfaces and no profiles neither loop runs, so what remains is the defaults of the
// record plus the configured SSID, which is filled in whatever the facts say.
TEST(NetworkState, NoFactsGiveTheEmptyState) {
  const json all_empty = {
      {"available", true},
      {"wifiConnected", false},
      {"ssid", nullptr},
      {"savedControllerProfile", nullptr},
      {"configuredSsid", "KestrelVane-Controllers"},
      {"hasProvisionedPassword", true},
      {"ipv4Addresses", json::array()},
      {"hasControllerSubnet", false},
      {"isControllerWifi", false},
  };
  EXPECT_EQ(to_json(read_local_network_state(NetworkFacts{})), all_empty);
}

TEST(NetworkState, WifiReadingOverInterfaces) {
  struct Case {
    const char* name;
    std::vector<NetworkInterfaceFacts> interfaces;
    bool connected;
    std::optional<std::string> ssid;
    bool controller;
  };
  // Each row gives the interfaces in the order they are read, then the expected connection, SSID
  // and controller flag. In the row where both are connected, the second SSID has the controller's
  // prefix, yet the flag stays false because reading stops at Home. In the last row the stray byte
  // becomes the three-byte replacement character, and the prefix before it still matches.
  const std::vector<Case> cases = {
      {"no Wi-Fi interface", {wired(true, {"192.168.1.5"})}, false, std::nullopt, false},
      {"another Wi-Fi", {wifi(true, "Harbour Office 5G")}, true, "Harbour Office 5G", false},
      {"controller SSID", {wifi(true, "KestrelVane-Controllers")}, true, "KestrelVane-Controllers", true},
      {"prefixed SSID any case", {wifi(true, "KESTRELVANE-tank2")}, true, "KESTRELVANE-tank2", true},
      {"prefix only after other text", {wifi(true, "my-kestrelvane")}, true, "my-kestrelvane", false},
      {"first disconnected, second on controller",
       {wifi(false, std::nullopt), wifi(true, "KestrelVane-Controllers")}, true, "KestrelVane-Controllers", true},
      {"both connected: first wins", {wifi(true, "Home"), wifi(true, "kestrelvane-b")}, true, "Home", false},
      {"connected without an SSID last", {wifi(true, "Home"), wifi(true, std::nullopt)}, true, "Home", false},
      {"only connected without SSID", {wifi(true, std::nullopt)}, true, std::nullopt, false},
      {"invalid UTF-8 SSID", {wifi(true, std::string("kestrelvane-\xff"))}, true, "kestrelvane-\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the checks below are shared by all rows.
    SCOPED_TRACE(c.name);
    const LocalNetworkState state = read_local_network_state(NetworkFacts{c.interfaces, {}});
    EXPECT_EQ(state.wifiConnected, c.connected);
    EXPECT_EQ(state.ssid, c.ssid);
    EXPECT_EQ(state.isControllerWifi, c.controller);
  }
}

TEST(NetworkState, AddressesOfConnectedInterfacesInPriorityOrder) {
  const NetworkFacts facts{{
                               wired(true, {"127.0.0.1", "192.168.1.5", "010.42.0.1", "10.42.0"}),
                               wifi(true, "KestrelVane-Controllers", {"10.42.0.23", "192.168.1.5"}),
                               wired(false, {"10.42.0.77"}),
                               wired(true, {"192.168.100.7", "10.42.0.99", "127.0.0.2"}),
                           },
                           {}};
  const LocalNetworkState state = read_local_network_state(facts);
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("10.42.0.23", "10.42.0.99", "192.168.100.7", "192.168.1.5", "127.0.0.2"));
  EXPECT_TRUE(state.hasControllerSubnet);
}

TEST(NetworkState, WifiAddressesOnlyWhileWifiIsConnected) {
  // A controller-subnet address over the wire while Wi-Fi is down: the
  // subnet without the controller's Wi-Fi.
  const LocalNetworkState state = read_local_network_state(
      NetworkFacts{{wifi(false, std::nullopt, {"10.42.0.50"}), wired(true, {"10.42.0.8"})}, {}});
  EXPECT_THAT(state.ipv4Addresses, ElementsAre("10.42.0.8"));
  EXPECT_TRUE(state.hasControllerSubnet);
  EXPECT_FALSE(state.isControllerWifi);
  // On the controller's Wi-Fi before an address came.
  const LocalNetworkState joining = read_local_network_state(NetworkFacts{{wifi(true, "kestrelvane-x")}, {}});
  EXPECT_TRUE(joining.isControllerWifi);
  EXPECT_FALSE(joining.hasControllerSubnet);
}

TEST(NetworkState, SavedControllerProfile) {
  // The third name wins over the earlier kestrelvane-a because it equals the configured SSID apart
  // from case, and it comes back in its listed spelling.
  EXPECT_EQ(find_saved_controller_profile({"Home", "kestrelvane-a", "KESTRELVANE-CONTROLLERS", "kestrelvane-b"}),
            "KESTRELVANE-CONTROLLERS");
  EXPECT_EQ(find_saved_controller_profile({"Home", "kestrelvane-a", "KestrelVane-b"}), "kestrelvane-a");
  // An empty name is passed over, and the prefix counts only at the very start of a name.
  EXPECT_EQ(find_saved_controller_profile({"Home", "", "my kestrelvane"}), std::nullopt);
  EXPECT_EQ(read_local_network_state(NetworkFacts{{}, {"Office", "KestrelVane-Controllers"}}).savedControllerProfile,
            "KestrelVane-Controllers");
}

// The member names of the top-level object of a JSON text, in text order.
std::vector<std::string> members_in_text_order(const std::string& text) {
  // The order survives parsing only if the json type keeps members as they were inserted. One that
  // sorted them would put reason before status, and the test below would fail.
  const json parsed = json::parse(text);
  std::vector<std::string> names;
  for (const auto& [name, value] : parsed.items()) names.push_back(name);
  return names;
}

TEST(NetworkState, RecordsReachThePageWithTheirMembersInTheirOrder) {
  const std::vector<std::string> state_members = {
      "available",          "wifiConnected",   "ssid",
      "savedControllerProfile", "configuredSsid", "hasProvisionedPassword",
      "ipv4Addresses",      "hasControllerSubnet", "isControllerWifi"};
  // As the answer's text is written for the page.
  const std::string state_text = page_answer(to_json(read_local_network_state({})), nullptr).text;
  EXPECT_THAT(members_in_text_order(state_text), ElementsAreArray(state_members));

  ControllerWifiConnectResult result;
  result.status = ControllerWifiConnectResult::Status::PromptRequired;
  result.reason = ControllerWifiConnectResult::Reason::WifiConnectTimeout;
  const std::string result_text = page_answer(to_json(result), nullptr).text;
  EXPECT_THAT(members_in_text_order(result_text), ElementsAre("status", "reason", "state"));
  // The nested state is written out again and parsed alone, so its inner order is checked as well
  // as that of the outer record.
  EXPECT_THAT(members_in_text_order(json::parse(result_text)["state"].dump()),
              ElementsAreArray(state_members));
}

TEST(NetworkState, DottedDecimal) {
  for (const char* good : {"0.0.0.0", "10.42.0.1", "255.255.255.255", "192.168.100.7", "1.2.3.4"}) {
    EXPECT_TRUE(is_dotted_decimal_ipv4(good)) << good;
  }
  // The texts fail at different points: 10.42.0 ends after three numbers, 256 is above the range,
  // 0001 has a leading zero, and a trailing dot or space is refused because four numbers must end
  // the text.
  for (const char* bad : {"", "10.42.0", "10.42.0.1.5", "256.1.1.1", "01.1.1.1", "1.1.1.00", "1..1.1", ".1.1.1",
                          "1.1.1.1.", "1.1.1.1 ", "+1.1.1.1", "1.1.1.1000", "0001.1.1.1", "a.b.c.d", "::1",
                          "1.1.1.-1"}) {
    EXPECT_FALSE(is_dotted_decimal_ipv4(bad)) << bad;
  }
}

TEST(NetworkState, AddressOrderPutsControllerNetworksFirstStableWithin) {
  EXPECT_EQ(ipv4_priority("10.42.0.23"), 0);
  EXPECT_EQ(ipv4_priority("192.168.100.7"), 1);
  EXPECT_EQ(ipv4_priority("10.42.1.5"), 2);
  EXPECT_EQ(ipv4_priority("192.168.1.5"), 2);

  // The priorities here are 2, 0, 1, 0, 2. The two pairs of equals must keep their input order,
  // which an unstable sort would not promise.
  std::vector<std::string> addresses = {"192.168.1.5", "10.42.0.23", "192.168.100.7", "10.42.0.99", "172.16.0.4"};
  order_by_priority(addresses);
  EXPECT_THAT(addresses, ElementsAre("10.42.0.23", "10.42.0.99", "192.168.100.7", "192.168.1.5", "172.16.0.4"));
}

}  // namespace
}  // namespace kestrelvane::local_network

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

#include "platform/network_service.hpp"

namespace kestrelvane::local_network {

// Whether this PC is on the controller's access point, and its IPv4 addresses.
struct LocalNetworkState {
  bool available = true;
  bool wifiConnected = false;
  std::optional<std::string> ssid;  // only while wifiConnected
  std::optional<std::string> savedControllerProfile;
  std::string configuredSsid;
  bool hasProvisionedPassword = true;
  std::vector<std::string> ipv4Addresses;  // ordered by ipv4_priority
  bool hasControllerSubnet = false;
  bool isControllerWifi = false;
};

// The nine members in their order, absent texts as null.
json to_json(const LocalNetworkState& state);

// The saved controller profile among `names`, spelled as listed: an exact
// CONTROLLER_SSID anywhere wins over the first name that only begins with
// CONTROLLER_SSID_PREFIX.
std::optional<std::string> find_saved_controller_profile(const std::vector<std::string>& names);

// The state the facts show: the first Wi-Fi interface that is connected with
// an SSID (else the last one) decides the Wi-Fi; the addresses of connected
// interfaces, a Wi-Fi interface's only while Wi-Fi is connected, each once,
// without 127.0.0.1, ordered by ipv4_priority.
LocalNetworkState read_local_network_state(const platform::NetworkFacts& facts);

// Asks the service afresh. Never fails: a service that is not there gives
// the empty state.
LocalNetworkState get_local_network_state(platform::NetworkService& service);

// Exactly four decimal numbers 0-255 joined by dots, no leading zeros.
bool is_dotted_decimal_ipv4(std::string_view text);

// 0 for the controller's access-point network, 1 for its wired network, 2 otherwise.
int ipv4_priority(std::string_view address);

// Stable sort by ipv4_priority.
void order_by_priority(std::vector<std::string>& addresses);

}  // namespace kestrelvane::local_network

#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
nlohmann::ordered_json to_json(const LocalNetworkState& state);

// The outputs of the four queries the state is read from.
struct NetshOutputs {
  std::string wlan_interfaces;   // wlan show interfaces
  std::string wlan_profiles;     // wlan show profiles
  std::string ipv4_interfaces;   // interface ipv4 show interfaces
  std::string ipv4_addresses;    // interface ipv4 show addresses
};

// Reads the state from the four outputs; empty outputs give the all-empty state.
LocalNetworkState read_local_network_state(const NetshOutputs& outputs);

// Runs the four queries (a run that fails counts as empty output) and reads
// them. Never fails.
LocalNetworkState get_local_network_state();

}  // namespace kestrelvane::local_network

#include "local_network/network_state.hpp"

#include <algorithm>

#include "local_network/controller_network.hpp"
#include "local_network/netsh.hpp"
#include "local_network/netsh_readers.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane::local_network {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const LocalNetworkState& state) {
  return nlohmann::ordered_json{
      {"available", state.available},
      {"wifiConnected", state.wifiConnected},
      {"ssid", text_or_null(state.ssid)},
      {"savedControllerProfile", text_or_null(state.savedControllerProfile)},
      {"configuredSsid", state.configuredSsid},
      {"hasProvisionedPassword", state.hasProvisionedPassword},
      {"ipv4Addresses", state.ipv4Addresses},
      {"hasControllerSubnet", state.hasControllerSubnet},
      {"isControllerWifi", state.isControllerWifi},
  };
}

LocalNetworkState read_local_network_state(const NetshOutputs& outputs) {
  const WifiReading wifi = read_wifi_interfaces(outputs.wlan_interfaces);
  std::vector<std::string> addresses =
      read_ipv4_addresses(outputs.ipv4_addresses, read_connected_interfaces(outputs.ipv4_interfaces), wifi.connected);
  order_by_priority(addresses);

  LocalNetworkState state;
  state.wifiConnected = wifi.connected;
  state.ssid = wifi.ssid;
  state.savedControllerProfile = find_saved_controller_profile(outputs.wlan_profiles);
  state.configuredSsid = std::string(CONTROLLER_SSID);
  state.hasControllerSubnet = std::any_of(addresses.begin(), addresses.end(), [](const std::string& address) {
    return address.starts_with(CONTROLLER_SUBNET_PREFIX);
  });
  state.isControllerWifi = wifi.connected && wifi.ssid && starts_with_ignore_case(*wifi.ssid, CONTROLLER_SSID_PREFIX);
  state.ipv4Addresses = std::move(addresses);
  return state;
}

LocalNetworkState get_local_network_state() {
  // All four runs come before any reading.
  NetshOutputs outputs;
  outputs.wlan_interfaces = query_netsh({"wlan", "show", "interfaces"});
  outputs.wlan_profiles = query_netsh({"wlan", "show", "profiles"});
  outputs.ipv4_interfaces = query_netsh({"interface", "ipv4", "show", "interfaces"});
  outputs.ipv4_addresses = query_netsh({"interface", "ipv4", "show", "addresses"});
  return read_local_network_state(outputs);
}

}  // namespace kestrelvane::local_network

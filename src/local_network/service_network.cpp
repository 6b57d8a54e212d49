/*
 * Connects this PC to the controller's Wi-Fi through the network service and derives the network
 * state from the facts that service reports. connect_controller_wifi wraps the service calls in a
 * set of step functions and leaves their order, and the polling, to run_controller_wifi_connect.
 * The steps that read state or look up a profile ask the service again on each call, so changes
 * made between calls can be seen.
 */
#include "local_network/service_network.hpp"

#include <algorithm>

#include "local_network/controller_network.hpp"
#include "local_network/netsh_readers.hpp"
#include "local_network/pass_phrase.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane::local_network {

std::optional<std::string> find_saved_controller_profile(const std::vector<std::string>& names) {
  std::optional<std::string> candidate;
  for (const std::string& listed : names) {
    const std::string name = repair_utf8(listed);
    // Trimming serves only this test for blank names; a name that is returned keeps its outer
    // spaces.
    if (trim(name).empty()) continue;
    if (equals_ignore_case(name, CONTROLLER_SSID)) return name;
    if (!candidate && starts_with_ignore_case(name, CONTROLLER_SSID_PREFIX)) candidate = name;
  }
  return candidate;
}

LocalNetworkState read_local_network_state(const platform::NetworkFacts& facts) {
  bool wifi_connected = false;
  std::optional<std::string> ssid;
  for (const platform::NetworkInterfaceFacts& interface : facts.interfaces) {
    if (!interface.wifi) continue;
    if (wifi_connected && ssid) break;
    wifi_connected = interface.connected;
    ssid.reset();
    // An empty SSID counts as none, so a connected interface that reports one does not end the
    // search.
    if (interface.connected && interface.ssid && !interface.ssid->empty()) ssid = repair_utf8(*interface.ssid);
  }

  std::vector<std::string> addresses;
  for (const platform::NetworkInterfaceFacts& interface : facts.interfaces) {
    if (!interface.connected || (interface.wifi && !wifi_connected)) continue;
    for (const std::string& address : interface.ipv4_addresses) {
      if (address == "127.0.0.1" || !is_dotted_decimal_ipv4(address)) continue;
      if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
      addresses.push_back(address);
    }
  }
  order_by_priority(addresses);

  LocalNetworkState state;
  state.wifiConnected = wifi_connected;
  state.ssid = wifi_connected ? ssid : std::nullopt;
  state.savedControllerProfile = find_saved_controller_profile(facts.saved_wifi_profiles);
  state.configuredSsid = std::string(CONTROLLER_SSID);
  // Wired addresses count here as well, so this can be true while isControllerWifi is false.
  state.hasControllerSubnet = std::any_of(addresses.begin(), addresses.end(), [](const std::string& address) {
    return address.starts_with(CONTROLLER_SUBNET_PREFIX);
  });
  state.isControllerWifi = state.ssid && starts_with_ignore_case(*state.ssid, CONTROLLER_SSID_PREFIX);
  // The list is moved only now because the subnet test above still reads it.
  state.ipv4Addresses = std::move(addresses);
  return state;
}

LocalNetworkState get_local_network_state(platform::NetworkService& service) {
  return read_local_network_state(service.read_facts());
}

WifiConnectOutcome connect_controller_wifi(platform::NetworkService& service,
                                           const std::optional<std::string>& profile_name,
                                           const WifiConnectPolling& polling) {
  // The steps hold the service by reference, so neither they nor a copy of them may be used after
  // the service is gone.
  WifiConnectSteps steps;
  steps.read_state = [&service] { return get_local_network_state(service); };
  steps.find_saved_profile = [&service] {
    return find_saved_controller_profile(service.read_facts().saved_wifi_profiles);
  };
  steps.install_profile = [&service] {
    // The pass phrase is put together only when this step runs, not when the steps are set up.
    return service.save_wifi_profile(CONTROLLER_SSID, controller_wifi_pass_phrase());
  };
  steps.connect = [&service](const std::string& profile) {
    const platform::WifiActivation activation = service.activate_wifi_profile(profile);
    // Copies the service's answer field by field into the steps' own type, so started, accepted
    // and error reach the connect run unchanged.
    return WifiConnectSteps::Request{activation.started, activation.accepted, activation.error};
  };
  return run_controller_wifi_connect(profile_name, steps, polling);
}

}  // namespace kestrelvane::local_network

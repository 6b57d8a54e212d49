#pragma once

#include <optional>
#include <string>
#include <vector>

#include "local_network/network_state.hpp"
#include "local_network/wifi_connect.hpp"
#include "platform/network_service.hpp"

// The network state and the controller Wi-Fi connect through the desktop's
// network service, with the same rules and outcomes as through netsh.
namespace kestrelvane::local_network {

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

// connect_controller_wifi through the service: the built-in profile is saved
// with the service, which keeps its pass phrase.
WifiConnectOutcome connect_controller_wifi(platform::NetworkService& service,
                                           const std::optional<std::string>& profile_name,
                                           const WifiConnectPolling& polling = {});

}  // namespace kestrelvane::local_network

#pragma once

// Test support: the network state the page is answered with from the network
// shell's outputs.

#include "local_network/network_state.hpp"
#include "platform/windows/netsh_readers.hpp"
#include "platform/windows/testing/netsh_fixtures.hpp"

namespace kestrelvane::platform::windows {

// The state read from the four outputs.
inline local_network::LocalNetworkState read_local_network_state(const NetshOutputs& outputs) {
  return local_network::read_local_network_state(read_network_facts(outputs));
}

// The state as the page receives it.
inline json state_of(const NetshOutputs& outputs) {
  return local_network::to_json(read_local_network_state(outputs));
}

// The state of a PC whose network service knows nothing at all (the network
// state's own tests hold it member by member).
inline const json ALL_EMPTY =
    local_network::to_json(local_network::read_local_network_state(NetworkFacts{}));

// The outputs of a PC on the controller's Wi-Fi with an Ethernet beside it.
inline NetshOutputs on_controller_wifi() {
  using namespace kestrelvane::testing;
  return NetshOutputs{
      WIFI_ON_CONTROLLER,
      wlan_profiles({"Harbour Office 5G", "KestrelVane-Controllers"}),
      IPV4_INTERFACES_TABLE,
      ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Wi-Fi", "10.42.0.23")),
  };
}

}  // namespace kestrelvane::platform::windows

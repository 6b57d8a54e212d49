#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_service.hpp"

// Readers of the network shell's English output. Pure functions over decoded
// text; lines that match none of their rules are ignored.
namespace kestrelvane::platform::windows {

// From "wlan show interfaces": whether the chosen Wi-Fi interface is
// connected, and its SSID (only ever held when connected). The first block
// that is connected with an SSID wins; otherwise the last block decides.
struct WifiReading {
  bool connected = false;
  std::optional<std::string> ssid;
};
WifiReading read_wifi_interfaces(std::string_view text);

// From "wlan show profiles": the names of the saved profiles, from the lines
// that name a user profile, as listed and in their order.
std::vector<std::string> read_user_profiles(std::string_view text);

// From "interface ipv4 show interfaces": the ASCII lower-cased names of the
// interfaces whose state column reads "connected".
std::set<std::string> read_connected_interfaces(std::string_view text);

// From "interface ipv4 show addresses": one section per interface, in order.
// Lines before the first section header, and after a header that names no
// interface between two quotes, make a section without an interface.
struct Ipv4Section {
  std::optional<std::string> interface;  // ASCII lower-cased
  std::vector<std::string> addresses;    // the first word of each "IP Address" value
};
std::vector<Ipv4Section> read_ipv4_sections(std::string_view text);

// The outputs of the four queries the network facts are read from.
struct NetshOutputs {
  std::string wlan_interfaces;   // wlan show interfaces
  std::string wlan_profiles;     // wlan show profiles
  std::string ipv4_interfaces;   // interface ipv4 show interfaces
  std::string ipv4_addresses;    // interface ipv4 show addresses
};

// The facts the four outputs show. The shell reports the Wi-Fi's state apart
// from the addresses, so the chosen Wi-Fi interface comes first, without
// addresses, and then one interface per address section, in order. A Wi-Fi
// section (its name holds "wi-fi" or begins with "wlan") has the chosen
// Wi-Fi's state: its addresses count only while the Wi-Fi is connected. A
// section without an interface counts as connected. When the interface
// table lists any interface as connected, the sections of the others keep
// no address: a Wi-Fi one loses its addresses, another is not connected.
// Addresses go on as the shell wrote them; the reader of the facts keeps
// the valid ones.
NetworkFacts read_network_facts(const NetshOutputs& outputs);

}  // namespace kestrelvane::platform::windows

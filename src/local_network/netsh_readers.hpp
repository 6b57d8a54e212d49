#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Readers of the network shell's English output. Pure functions over decoded
// text; lines that match none of their rules are ignored.
namespace kestrelvane::local_network {

// From "wlan show interfaces": whether the chosen Wi-Fi interface is
// connected, and its SSID (only ever held when connected). The first block
// that is connected with an SSID wins; otherwise the last block decides.
struct WifiReading {
  bool connected = false;
  std::optional<std::string> ssid;
};
WifiReading read_wifi_interfaces(std::string_view text);

// From "wlan show profiles": the saved profile of the controller, spelled as
// listed. An exact CONTROLLER_SSID anywhere wins over the first name that
// only begins with CONTROLLER_SSID_PREFIX.
std::optional<std::string> find_saved_controller_profile(std::string_view text);

// From "interface ipv4 show interfaces": the ASCII lower-cased names of the
// interfaces whose state column reads "connected".
std::set<std::string> read_connected_interfaces(std::string_view text);

// From "interface ipv4 show addresses": the IPv4 addresses in order of
// appearance, each once, without 127.0.0.1. Addresses of interfaces missing
// from a non-empty `connected_interfaces`, and of Wi-Fi interfaces while Wi-Fi
// is not connected, are left out; lines before the first interface section
// are never filtered.
std::vector<std::string> read_ipv4_addresses(std::string_view text, const std::set<std::string>& connected_interfaces,
                                             bool wifi_connected);

// Exactly four decimal numbers 0-255 joined by dots, no leading zeros.
bool is_dotted_decimal_ipv4(std::string_view text);

// 0 for the controller's access-point network, 1 for its wired network, 2 otherwise.
int ipv4_priority(std::string_view address);

// Stable sort by ipv4_priority.
void order_by_priority(std::vector<std::string>& addresses);

}  // namespace kestrelvane::local_network

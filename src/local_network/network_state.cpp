/*
 * Turns the raw facts about network interfaces that the service reports into the one state record
 * the page is given. get_local_network_state reads the facts once and hands them to
 * read_local_network_state, which calls no service itself and so gives the same answer for the
 * same facts. The Wi-Fi result is settled first because the address pass depends on it; the
 * addresses are then filtered and sorted, and the flags are derived from both.
 */
#include "local_network/network_state.hpp"

#include <algorithm>

#include "lib/text_rules.hpp"
#include "local_network/controller_network.hpp"

namespace kestrelvane::local_network {
namespace {

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

json to_json(const LocalNetworkState& state) {
  return json{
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

std::optional<std::string> find_saved_controller_profile(const std::vector<std::string>& names) {
  std::optional<std::string> candidate;
  for (const std::string& listed : names) {
    const std::string name = repair_utf8(listed);
    if (trim(name).empty()) continue;
    if (equals_ignore_case(name, CONTROLLER_SSID)) return name;
    // The loop goes on after a prefix match, since an exact name may still come later in the list.
    if (!candidate && starts_with_ignore_case(name, CONTROLLER_SSID_PREFIX)) candidate = name;
  }
  return candidate;
}

LocalNetworkState read_local_network_state(const platform::NetworkFacts& facts) {
  bool wifi_connected = false;
  std::optional<std::string> ssid;
  for (const platform::NetworkInterfaceFacts& interface : facts.interfaces) {
    if (!interface.wifi) continue;
    // Until one Wi-Fi interface is both connected and named, each later one replaces the result: a
    // connected one without an SSID followed by a disconnected one ends as not connected.
    if (wifi_connected && ssid) break;
    wifi_connected = interface.connected;
    ssid.reset();
    if (interface.connected && interface.ssid && !interface.ssid->empty()) ssid = repair_utf8(*interface.ssid);
  }

  std::vector<std::string> addresses;
  for (const platform::NetworkInterfaceFacts& interface : facts.interfaces) {
    // In that same case the connected interface's addresses are dropped too, because the overall
    // result decides and not its own flag.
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
  state.hasControllerSubnet = std::any_of(addresses.begin(), addresses.end(), [](const std::string& address) {
    return address.starts_with(CONTROLLER_SUBNET_PREFIX);
  });
  state.isControllerWifi = state.ssid && starts_with_ignore_case(*state.ssid, CONTROLLER_SSID_PREFIX);
  state.ipv4Addresses = std::move(addresses);
  return state;
}

LocalNetworkState get_local_network_state(platform::NetworkService& service) {
  return read_local_network_state(service.read_facts());
}

bool is_dotted_decimal_ipv4(std::string_view text) {
  // Fifteen characters is the longest form, as in 255.255.255.255.
  if (text.size() > 15) return false;
  int numbers = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    int value = 0;
    // Three digits at most keep value within 999. A fourth digit is left unread and then fails the
    // test for a dot, as in 1.1.1.1000.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    // No digits here means an empty text, a leading dot or two dots in a row. A single 0 is
    // allowed, but 00 and 01 are not.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++numbers;
    if (i == text.size()) return numbers == 4;
    if (text[i] != '.' || numbers == 4) return false;
    ++i;
  }
}

int ipv4_priority(std::string_view address) {
  if (address.starts_with(CONTROLLER_SUBNET_PREFIX)) return 0;
  if (address.starts_with(CONTROLLER_LAN_PREFIX)) return 1;
  return 2;
}

void order_by_priority(std::vector<std::string>& addresses) {
  std::stable_sort(addresses.begin(), addresses.end(),
                   [](const std::string& a, const std::string& b) { return ipv4_priority(a) < ipv4_priority(b); });
}

}  // namespace kestrelvane::local_network

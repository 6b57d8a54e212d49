/*
 * Turns the text of four netsh queries into the network facts, line by line and without keeping
 * state between calls. Three readers extract the Wi-Fi state, the connected interface names and
 * the address sections, and `read_network_facts` joins them by interface name. That join needs
 * both name readers to lower-case alike, since names are compared exactly. Lines that do not fit
 * are skipped, so unknown or empty text gives empty results.
 */
#include "platform/windows/netsh_readers.hpp"

#include <algorithm>

#include "lib/text_rules.hpp"
#include "platform/windows/netsh_text_rules.hpp"

namespace kestrelvane::platform::windows {

WifiReading read_wifi_interfaces(std::string_view text) {
  bool connected = false;
  std::optional<std::string> ssid;
  for (std::string_view raw : split_lines(text)) {
    // Splitting at the first colon keeps later ones in the value: "SSID : Lab:Bench 2" gives
    // "Lab:Bench 2".
    const auto parts = split_first_colon(trim(raw));
    if (!parts) continue;
    const std::string key = ascii_lower(trim(parts->first));
    if (key.empty()) continue;
    const std::string_view value = trim(parts->second);

    if (key == "name") {
      // A new interface block: a connected one with its SSID already wins.
      if (connected && ssid) break;
      // Both values must start afresh, or a block without a state or SSID line would take over
      // those of the block before.
      ssid.reset();
      connected = false;
    } else if (key == "ssid") {
      if (!value.empty() && !equals_ignore_case(value, "bssid")) ssid = std::string(value);
    } else if (key == "state") {
      connected = equals_ignore_case(value, "connected");
    }
  }
  WifiReading reading;
  reading.connected = connected;
  // A disconnected block can still name an SSID, so it is handed out only with a connection.
  if (connected) reading.ssid = std::move(ssid);
  return reading;
}

std::vector<std::string> read_user_profiles(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    if (ascii_lower(line).find("user profile") == std::string::npos) continue;
    const auto parts = split_first_colon(line);
    if (!parts) continue;
    const std::string_view value = trim(parts->second);
    if (!value.empty()) names.emplace_back(value);
  }
  return names;
}

std::set<std::string> read_connected_interfaces(std::string_view text) {
  std::set<std::string> names;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    const auto columns = words(line);
    if (columns.size() < 4) continue;
    const std::string_view index = columns[0];
    // Drops the heading and the dashed rule, whose first columns are not numbers.
    if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (!equals_ignore_case(columns[3], "connected")) continue;
    // The name is everything after the state column and may hold spaces.
    const std::size_t state_at = line.find(columns[3]);
    const std::string name = ascii_lower(trim(line.substr(state_at + columns[3].size())));
    if (!name.empty()) names.insert(name);
  }
  return names;
}

namespace {

constexpr std::string_view SECTION_HEADER = "configuration for interface ";

bool is_wifi_interface(std::string_view name) {
  return name.find("wi-fi") != std::string_view::npos || name.starts_with("wlan");
}

}  // namespace

std::vector<Ipv4Section> read_ipv4_sections(std::string_view text) {
  // The nameless first section takes addresses that precede any header, and keeps `back()` valid
  // from the first line on.
  std::vector<Ipv4Section> sections(1);
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    if (line.size() >= SECTION_HEADER.size() && ascii_lower(line).starts_with(SECTION_HEADER)) {
      // The section is opened before its name is known: a header without quotes must still keep
      // its addresses apart from the previous interface's.
      Ipv4Section& section = sections.emplace_back();
      const std::size_t open = line.find('"');
      const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
      if (close != std::string_view::npos) section.interface = ascii_lower(trim(line.substr(open + 1, close - open - 1)));
      continue;
    }
    const auto parts = split_first_colon(line);
    if (!parts || !equals_ignore_case(trim(parts->first), "ip address")) continue;
    const auto value_words = words(parts->second);
    if (!value_words.empty()) sections.back().addresses.emplace_back(value_words.front());
  }
  // The lines before the first header make a section only when they hold an address.
  if (sections.front().addresses.empty()) sections.erase(sections.begin());
  return sections;
}

NetworkFacts read_network_facts(const NetshOutputs& outputs) {
  NetworkFacts facts;
  const WifiReading wifi = read_wifi_interfaces(outputs.wlan_interfaces);
  // Added even when the output is empty, so the facts always begin with a Wi-Fi interface.
  facts.interfaces.push_back(NetworkInterfaceFacts{true, wifi.connected, wifi.ssid, {}});

  const std::set<std::string> connected = read_connected_interfaces(outputs.ipv4_interfaces);
  for (Ipv4Section& section : read_ipv4_sections(outputs.ipv4_addresses)) {
    NetworkInterfaceFacts interface{false, true, std::nullopt, std::move(section.addresses)};
    if (section.interface) {
      // An empty set means the table gave no usable row, and then it rules nothing out; otherwise
      // a failed table query would hide every address.
      const bool listed = connected.empty() || connected.contains(*section.interface);
      if (is_wifi_interface(*section.interface)) {
        interface.wifi = true;
        interface.connected = wifi.connected;
        interface.ssid = wifi.ssid;
        // The addresses go but the state stays, so that all Wi-Fi entries agree on state and SSID.
        if (!listed) interface.ipv4_addresses.clear();
      } else {
        interface.connected = listed;
      }
    }
    facts.interfaces.push_back(std::move(interface));
  }

  facts.saved_wifi_profiles = read_user_profiles(outputs.wlan_profiles);
  return facts;
}

}  // namespace kestrelvane::platform::windows

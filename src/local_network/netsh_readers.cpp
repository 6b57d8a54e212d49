/*
 * Turns the text of four netsh listings into a Wi-Fi reading, a saved profile name, a set of
 * connected interfaces and a list of addresses. Each reader goes line by line and keeps just the
 * state it needs for the current block. The address reader takes the interface set and the Wi-Fi
 * state as filters, so those listings have to be read first. Interface names are lower-cased on
 * both sides, which lets the set lookup match.
 */
#include "local_network/netsh_readers.hpp"

#include <algorithm>

#include "local_network/controller_network.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane::local_network {

WifiReading read_wifi_interfaces(std::string_view text) {
  bool connected = false;
  std::optional<std::string> ssid;
  for (std::string_view raw : split_lines(text)) {
    const auto parts = split_first_colon(trim(raw));
    if (!parts) continue;
    const std::string key = ascii_lower(trim(parts->first));
    if (key.empty()) continue;
    const std::string_view value = trim(parts->second);

    if (key == "name") {
      // A new interface block: a connected one with its SSID already wins.
      if (connected && ssid) break;
      // Starting each block from nothing keeps a disconnected interface's SSID from being credited
      // to the next one.
      ssid.reset();
      connected = false;
    } else if (key == "ssid") {
      // The key has to be exactly "ssid", so a BSSID line does not replace the name. The line was
      // split at its first colon, so "SSID : Lab:Bench 2" still gives "Lab:Bench 2".
      if (!value.empty() && !equals_ignore_case(value, "bssid")) ssid = std::string(value);
    } else if (key == "state") {
      // The whole value is compared, because "disconnected" also contains "connected".
      connected = equals_ignore_case(value, "connected");
    }
  }
  WifiReading reading;
  reading.connected = connected;
  if (connected) reading.ssid = std::move(ssid);
  return reading;
}

std::optional<std::string> find_saved_controller_profile(std::string_view text) {
  std::optional<std::string> candidate;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    if (ascii_lower(line).find("user profile") == std::string::npos) continue;
    const auto parts = split_first_colon(line);
    if (!parts) continue;
    const std::string_view value = trim(parts->second);
    if (value.empty()) continue;
    // An exact name ends the search at once, while a prefix match is only remembered, since an
    // exact one may follow further down.
    if (equals_ignore_case(value, CONTROLLER_SSID)) return std::string(value);
    if (!candidate && starts_with_ignore_case(value, CONTROLLER_SSID_PREFIX)) candidate = std::string(value);
  }
  return candidate;
}

std::set<std::string> read_connected_interfaces(std::string_view text) {
  std::set<std::string> names;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    const auto columns = words(line);
    if (columns.size() < 4) continue;
    const std::string_view index = columns[0];
    // Drops the header and the dashed rule, whose first columns are not numbers.
    if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (!equals_ignore_case(columns[3], "connected")) continue;
    // The name is everything after the state column and may hold spaces.
    const std::size_t state_at = line.find(columns[3]);
    // Cutting the line after the state text, rather than joining the remaining columns, keeps the
    // spacing inside the name: "12 25 1500 connected Wi-Fi 2" gives "wi-fi 2".
    const std::string name = ascii_lower(trim(line.substr(state_at + columns[3].size())));
    if (!name.empty()) names.insert(name);
  }
  return names;
}

namespace {

constexpr std::string_view SECTION_HEADER = "configuration for interface ";

// Expects a lower-cased name. "wi-fi" counts anywhere in it, "wlan" only at the start.
bool is_wifi_interface(std::string_view name) {
  return name.find("wi-fi") != std::string_view::npos || name.starts_with("wlan");
}

}  // namespace

std::vector<std::string> read_ipv4_addresses(std::string_view text, const std::set<std::string>& connected_interfaces,
                                             bool wifi_connected) {
  std::vector<std::string> addresses;
  std::optional<std::string> interface;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    if (line.size() >= SECTION_HEADER.size() && ascii_lower(line).starts_with(SECTION_HEADER)) {
      // The old name is dropped before the quotes are looked for, so a header without a complete
      // quoted name leaves the addresses after it unfiltered instead of charging them to the
      // previous interface.
      interface.reset();
      const std::size_t open = line.find('"');
      // When there is no opening quote, npos is passed on as it is; adding 1 to it would wrap to 0
      // and search from the start of the line.
      const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
      if (close != std::string_view::npos) interface = ascii_lower(trim(line.substr(open + 1, close - open - 1)));
      continue;
    }
    const auto parts = split_first_colon(line);
    if (!parts || !equals_ignore_case(trim(parts->first), "ip address")) continue;

    if (interface) {
      // An empty set turns this filter off, so an interface table that gave no names does not hide
      // every address.
      if (!connected_interfaces.empty() && !connected_interfaces.contains(*interface)) continue;
      if (!wifi_connected && is_wifi_interface(*interface)) continue;
    }

    const auto value_words = words(parts->second);
    const std::string_view candidate = value_words.empty() ? std::string_view() : trim(value_words.front());
    if (candidate.empty() || candidate == "127.0.0.1" || !is_dotted_decimal_ipv4(candidate)) continue;
    // A linear search instead of a set keeps the addresses in the order they were listed.
    if (std::find(addresses.begin(), addresses.end(), candidate) != addresses.end()) continue;
    addresses.emplace_back(candidate);
  }
  return addresses;
}

bool is_dotted_decimal_ipv4(std::string_view text) {
  if (text.size() > 15) return false;
  int numbers = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    int value = 0;
    // Stopping after three digits keeps the value at 999 or less. A fourth digit is then found
    // where a dot must be, so "1.1.1.1000" fails.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++numbers;
    // The end of the text is accepted only after a number: "10.42.0" stops at three and fails, and
    // "1.1.1.1." is refused at its last dot because four numbers are already read.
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

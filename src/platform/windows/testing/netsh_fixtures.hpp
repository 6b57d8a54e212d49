/*
 * Builds netsh replies as text, from single interface blocks up to whole listings. The block and
 * section builders return plain LF text, which callers join and pass to an enclosing builder.
 * Conversion to CR LF happens once, at the outermost step: inside some builders, and around the
 * call for the ready-made Wi-Fi constants.
 */
#pragma once

// Test support: network-shell output as a Windows PC prints it (English
// display language). netsh ends its lines with CR LF; `crlf` gives that form.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace kestrelvane::testing {

// Puts a CR before each LF without looking at what precedes it: "a\nb" becomes "a\r\nb", but text
// already converted would end up with "\r\r\n". Apply it only to LF text.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "wlan show interfaces" with one interface block.
inline std::string wlan_interface(std::string_view name, std::string_view state, std::string_view ssid) {
  std::string block;
  block += "    Name                   : " + std::string(name) + "\n";
  block += "    Description            : Intel(R) Wi-Fi 6 AX201 160MHz\n";
  block += "    GUID                   : 5f2a8c1e-3b7d-4e2a-9c61-0d8e4f7a2b19\n";
  block += "    Physical address       : 3c:9c:0f:12:34:56\n";
  block += "    Interface type         : Primary\n";
  block += "    State                  : " + std::string(state) + "\n";
  // An empty SSID stands for an interface without a connection: every line from SSID to Profile is
  // left out, while name, state and hardware lines stay.
  if (!ssid.empty()) {
    block += "    SSID                   : " + std::string(ssid) + "\n";
    block += "    AP BSSID               : b8:27:eb:aa:bb:cc\n";
    block += "    Band                   : 2.4 GHz\n";
    block += "    Radio type             : 802.11n\n";
    block += "    Authentication         : WPA2-Personal\n";
    block += "    Cipher                 : CCMP\n";
    block += "    Connection mode        : Profile\n";
    block += "    Channel                : 6\n";
    block += "    Receive rate (Mbps)    : 72.2\n";
    block += "    Transmit rate (Mbps)   : 72.2\n";
    block += "    Signal                 : 92%\n";
    // The profile name repeats the SSID, so this block can't show a network whose profile is named
    // differently.
    block += "    Profile                : " + std::string(ssid) + "\n";
  }
  block += "\n";
  return block;
}

// `count` changes only the wording of the headline and isn't checked against `blocks`. For two
// interfaces, pass two joined blocks and 2, which gives "There are 2 interfaces on the system:".
// The result still has LF endings.
inline std::string wlan_interfaces(std::string_view blocks, int count = 1) {
  return "\nThere " + std::string(count == 1 ? "is 1 interface" : "are " + std::to_string(count) + " interfaces") +
         " on the system: \n\n" + std::string(blocks) + "    Hosted network status  : Not available\n\n";
}

inline const std::string WIFI_ON_CONTROLLER = crlf(wlan_interfaces(wlan_interface("Wi-Fi", "connected", "KestrelVane-Controllers")));
inline const std::string WIFI_ON_HOME_NETWORK = crlf(wlan_interfaces(wlan_interface("Wi-Fi", "connected", "Harbour Office 5G")));
inline const std::string WIFI_DISCONNECTED = crlf(wlan_interfaces(wlan_interface("Wi-Fi", "disconnected", "")));

// "wlan show profiles" listing the given names as user profiles.
inline std::string wlan_profiles(std::initializer_list<std::string_view> names) {
  std::string text =
      "\nProfiles on interface Wi-Fi:\n\nGroup policy profiles (read only)\n---------------------------------\n"
      "    <None>\n\nUser profiles\n-------------\n";
  // With no names, the "User profiles" heading remains with nothing listed under it.
  for (std::string_view name : names) text += "    All User Profile     : " + std::string(name) + "\n";
  return crlf(text + "\n");
}

// "interface ipv4 show interfaces".
inline const std::string IPV4_INTERFACES_TABLE = crlf(R"(

Idx     Met         MTU          State                Name
---  ----------  ----------  ------------  ---------------------------
  1          75  4294967295  connected     Loopback Pseudo-Interface 1
 12          25        1500  connected     Wi-Fi
  7           5        1500  connected     Ethernet
 18          35        1500  disconnected  Ethernet 2

)");

// "interface ipv4 show interfaces" listing `names` as connected.
inline std::string interface_table(const std::set<std::string>& names) {
  // Unlike the constant table above, this one keeps LF endings and has no ruler line under the
  // header. Rows follow the set's sorted order, and all carry the same index, 12, so only the
  // names tell them apart.
  std::string table = "Idx     Met         MTU          State                Name\n";
  for (const std::string& name : names) table += " 12          25        1500  connected     " + name + "\n";
  return table;
}

// "interface ipv4 show addresses" with one section per interface.
inline std::string ipv4_section(std::string_view interface, std::string_view address) {
  std::string text = "Configuration for interface \"" + std::string(interface) + "\"\n";
  text += "    DHCP enabled:                         Yes\n";
  // An empty address gives an interface that has no IPv4 address: the address, subnet and gateway
  // lines disappear, but the DHCP and metric lines remain.
  if (!address.empty()) {
    text += "    IP Address:                           " + std::string(address) + "\n";
    text += "    Subnet Prefix:                        " + std::string(address) + "/24 (mask 255.255.255.0)\n";
    text += "    Default Gateway:                      10.42.0.1\n";
    text += "    Gateway Metric:                       0\n";
  }
  text += "    InterfaceMetric:                      25\n\n";
  return text;
}

// The loopback section is appended last, so even empty `sections` yields a reply with one address,
// 127.0.0.1. Pass unconverted sections, since the CR LF conversion happens here.
inline std::string ipv4_addresses(std::string_view sections) {
  return crlf("\n" + std::string(sections) +
              ipv4_section("Loopback Pseudo-Interface 1", "127.0.0.1"));
}

}  // namespace kestrelvane::testing

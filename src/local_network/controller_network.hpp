#pragma once

#include <string_view>

namespace kestrelvane::local_network {

// SSID and Windows Wi-Fi profile name of the controller's access point.
inline constexpr std::string_view CONTROLLER_SSID = "KestrelVane-Controllers";
// Marks an SSID or saved profile name as a controller's (compared after ASCII lower-casing).
inline constexpr std::string_view CONTROLLER_SSID_PREFIX = "kestrelvane";
// Address prefix of the controller's access-point network.
inline constexpr std::string_view CONTROLLER_SUBNET_PREFIX = "10.42.0.";
// Address prefix of the controller's wired network.
inline constexpr std::string_view CONTROLLER_LAN_PREFIX = "192.168.100.";

}  // namespace kestrelvane::local_network

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The WLAN profile the network shell saves a Wi-Fi from.
namespace kestrelvane::platform::windows {

// "&", "<", ">", '"' and "'" as XML entities, ampersands first.
std::string xml_escape(std::string_view text);

// Two upper-case hexadecimal digits per UTF-8 byte.
std::string hex_encode_ssid(std::string_view ssid);

// The WLAN profile of a WPA2 personal access point named `ssid`, which is
// also the profile's name, joined only on request: eleven lines, each ended
// by a line feed. Holds the pass phrase in clear.
std::string wlan_profile_xml(std::string_view ssid, std::string_view pass_phrase);

// The argument by which "wlan add profile" is told the profile's file:
// "filename=" and the path as UTF-8 text, with any part of the path that is
// not valid Unicode replaced by U+FFFD.
std::string wlan_profile_file_argument(const std::filesystem::path& path);

// Where the profile is written for the moment of its installation: the
// user's temporary directory, a name unique to this process. Nothing when
// there is no temporary directory.
std::optional<std::filesystem::path> wlan_profile_path();

}  // namespace kestrelvane::platform::windows

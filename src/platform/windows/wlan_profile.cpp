/*
 * Builds the WLAN profile as XML text, picks the temporary path for its file and words the netsh
 * argument that names that file. Nothing here writes the file or runs netsh. The path and argument
 * functions report or replace bad values instead of throwing for them.
 */
#include "platform/windows/wlan_profile.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <system_error>

#ifdef _WIN32
#include "platform/windows/wide_text.hpp"
#else
#include "lib/text_rules.hpp"
#endif

namespace kestrelvane::platform::windows {

std::string xml_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // One pass gives the same result as the five replacements in turn,
  // ampersands first: no entity is escaped twice.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string hex_encode_ssid(std::string_view ssid) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(ssid.size() * 2);
  for (char c : ssid) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside the table. As
    // unsigned it splits into 12 and 3, giving "C3".
    const auto byte = static_cast<unsigned char>(c);
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0x0F];
  }
  return hex;
}

std::string wlan_profile_xml(std::string_view ssid, std::string_view pass_phrase) {
  // The escaped form serves only the two name elements. The hex element is made from the raw
  // bytes, so "&" gives 26 and not the digits of its entity.
  const std::string name = xml_escape(ssid);
  std::string xml;
  xml += "<?xml version=\"1.0\"?>\n";
  xml += "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n";
  xml += "<name>" + name + "</name>\n";
  xml += "<SSIDConfig><SSID><hex>" + hex_encode_ssid(ssid) + "</hex><name>" + name + "</name></SSID></SSIDConfig>\n";
  xml += "<connectionType>ESS</connectionType>\n";
  xml += "<connectionMode>manual</connectionMode>\n";
  xml += "<MSM><security>\n";
  xml += "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
         "<useOneX>false</useOneX></authEncryption>\n";
  // The phrase is escaped because a bare "&" or "<" in it would leave the XML malformed.
  xml += "<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>" +
         xml_escape(pass_phrase) + "</keyMaterial></sharedKey>\n";
  xml += "</security></MSM>\n";
  xml += "</WLANProfile>\n";
  return xml;
}

std::string wlan_profile_file_argument(const std::filesystem::path& path) {
  // path::string() would convert too, but throws on what is no valid
  // Unicode; these conversions replace it and never throw.
#ifdef _WIN32
  return "filename=" + to_utf8(path.native());
#else
  return "filename=" + repair_utf8(path.native());
#endif
}

std::optional<std::filesystem::path> wlan_profile_path() {
  std::error_code error;
  // The overload with an error code reports a missing directory through it, where the other one
  // would throw.
  const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
#ifdef _WIN32
  const auto pid = ::_getpid();
#else
  const auto pid = ::getpid();
#endif
  // The name depends only on the directory and the process id, so repeated calls in one process
  // give the same path, and a second profile written there would replace the first.
  return dir / ("kestrelvane-wlan-" + std::to_string(pid) + ".xml");
}

}  // namespace kestrelvane::platform::windows

#include "local_network/wifi_connect.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <system_error>
#include <thread>

#include "local_network/controller_network.hpp"
#include "local_network/netsh.hpp"
#include "local_network/netsh_readers.hpp"
#include "local_network/pass_phrase.hpp"
#include "lib/text_rules.hpp"
#include "platform/private_file.hpp"

namespace kestrelvane::local_network {
namespace {

using Status = ControllerWifiConnectResult::Status;
using Reason = ControllerWifiConnectResult::Reason;

const char* status_text(Status status) {
  switch (status) {
    case Status::AlreadyConnected: return "ALREADY_CONNECTED";
    case Status::Connected: return "CONNECTED";
    case Status::PromptRequired: return "PROMPT_REQUIRED";
  }
  return "PROMPT_REQUIRED";
}

const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::NoSavedControllerProfile: return "NO_SAVED_CONTROLLER_PROFILE";
    case Reason::WlanConnectFailed: return "WLAN_CONNECT_FAILED";
    case Reason::WifiConnectTimeout: return "WIFI_CONNECT_TIMEOUT";
  }
  return "";
}

ControllerWifiConnectResult answer(Status status, LocalNetworkState state) {
  return ControllerWifiConnectResult{status, std::nullopt, std::move(state)};
}

ControllerWifiConnectResult prompt(Reason reason, LocalNetworkState state) {
  return ControllerWifiConnectResult{Status::PromptRequired, reason, std::move(state)};
}

// Writes the built-in profile to a file readable by this user only, has
// netsh add it for the current user, and removes the file again whatever
// happened, so the pass phrase lies on disk only for the add run.
bool install_controller_profile() {
  // Without a network shell the add run could not start: the pass phrase is
  // not written anywhere for nothing.
  if (!network_shell()) return false;
  const std::optional<std::filesystem::path> where = controller_wlan_profile_path();
  if (!where) return false;
  const std::filesystem::path& path = *where;
  if (!platform::write_private_file(path, controller_wlan_profile_xml(controller_wifi_pass_phrase()))) return false;
  struct RemoveFile {
    const std::filesystem::path& path;
    ~RemoveFile() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_file{path};
  // A path that is not valid Unicode reaches netsh with U+FFFD in its place.
  const std::string filename = "filename=" + repair_utf8(path.string());
  return run_netsh_action({"wlan", "add", "profile", filename, "user=current"}).succeeded;
}

}  // namespace

nlohmann::ordered_json to_json(const ControllerWifiConnectResult& result) {
  return nlohmann::ordered_json{
      {"status", status_text(result.status)},
      {"reason", result.reason ? nlohmann::ordered_json(reason_text(*result.reason)) : nlohmann::ordered_json(nullptr)},
      {"state", to_json(result.state)},
  };
}

WifiConnectOutcome run_controller_wifi_connect(const std::optional<std::string>& profile_name,
                                               const WifiConnectSteps& steps, const WifiConnectPolling& polling) {
  LocalNetworkState first = steps.read_state();
  if (first.isControllerWifi) return answer(Status::AlreadyConnected, std::move(first));

  std::optional<std::string> profile = steps.find_saved_profile();
  const std::string_view wanted = profile_name ? trim(*profile_name) : std::string_view();
  // With a name given, only the controller profile the search finds, and
  // only when it is that name.
  if (!wanted.empty() && !(profile && equals_ignore_case(*profile, wanted))) profile.reset();
  if (!profile) {
    if (!steps.install_profile()) return prompt(Reason::NoSavedControllerProfile, std::move(first));
    profile = std::string(CONTROLLER_SSID);
  }

  const WifiConnectSteps::Request connect = steps.connect(*profile);
  if (!connect.started) return std::string("Unable to invoke Windows Wi-Fi connect: ") + connect.error;
  if (!connect.accepted) return prompt(Reason::WlanConnectFailed, steps.read_state());

  // Joining the access point and getting an address from it take a moment.
  for (int poll = 0; poll < polling.polls; ++poll) {
    if (polling.wait) {
      polling.wait(polling.interval);
    } else {
      std::this_thread::sleep_for(polling.interval);
    }
    LocalNetworkState state = steps.read_state();
    if (state.isControllerWifi && state.hasControllerSubnet) return answer(Status::Connected, std::move(state));
  }
  LocalNetworkState last = steps.read_state();
  if (last.isControllerWifi) return answer(Status::Connected, std::move(last));
  return prompt(Reason::WifiConnectTimeout, std::move(last));
}

WifiConnectOutcome connect_controller_wifi(const std::optional<std::string>& profile_name,
                                           const WifiConnectPolling& polling) {
  WifiConnectSteps steps;
  steps.read_state = [] { return get_local_network_state(); };
  steps.find_saved_profile = [] { return find_saved_controller_profile(query_netsh({"wlan", "show", "profiles"})); };
  steps.install_profile = install_controller_profile;
  steps.connect = [](const std::string& profile) {
    const NetshAction run = run_netsh_action({"wlan", "connect", "name=" + profile});
    return WifiConnectSteps::Request{run.started, run.succeeded, run.error};
  };
  return run_controller_wifi_connect(profile_name, steps, polling);
}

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
    const auto byte = static_cast<unsigned char>(c);
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0x0F];
  }
  return hex;
}

std::string controller_wlan_profile_xml(std::string_view pass_phrase) {
  const std::string name = xml_escape(CONTROLLER_SSID);
  std::string xml;
  xml += "<?xml version=\"1.0\"?>\n";
  xml += "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n";
  xml += "<name>" + name + "</name>\n";
  xml += "<SSIDConfig><SSID><hex>" + hex_encode_ssid(CONTROLLER_SSID) + "</hex><name>" + name +
         "</name></SSID></SSIDConfig>\n";
  xml += "<connectionType>ESS</connectionType>\n";
  xml += "<connectionMode>manual</connectionMode>\n";
  xml += "<MSM><security>\n";
  xml += "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
         "<useOneX>false</useOneX></authEncryption>\n";
  xml += "<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>" +
         xml_escape(pass_phrase) + "</keyMaterial></sharedKey>\n";
  xml += "</security></MSM>\n";
  xml += "</WLANProfile>\n";
  return xml;
}

std::optional<std::filesystem::path> controller_wlan_profile_path() {
  std::error_code error;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
#ifdef _WIN32
  const auto pid = ::_getpid();
#else
  const auto pid = ::getpid();
#endif
  return dir / ("kestrelvane-wlan-" + std::to_string(pid) + ".xml");
}

}  // namespace kestrelvane::local_network

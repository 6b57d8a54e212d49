#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "local_network/network_state.hpp"

namespace kestrelvane::local_network {

// The answer of connect_controller_wifi. `reason` is set only with PromptRequired.
struct ControllerWifiConnectResult {
  enum class Status { AlreadyConnected, Connected, PromptRequired };
  enum class Reason { NoSavedControllerProfile, WlanConnectFailed, WifiConnectTimeout };

  Status status = Status::PromptRequired;
  std::optional<Reason> reason;
  LocalNetworkState state;
};

// {"status", "reason", "state"} in that order, with the upper-case status and
// reason texts.
nlohmann::ordered_json to_json(const ControllerWifiConnectResult& result);

// How the connect waits for the PC to join the access point. Only tests
// change it.
struct WifiConnectPolling {
  std::chrono::milliseconds interval{500};
  int polls = 10;
  // Waits `interval` before each poll; empty: sleeps on the calling thread.
  std::function<void(std::chrono::milliseconds)> wait;
};

// The answer, or the rejection text when the connect request could not be started.
using WifiConnectOutcome = std::variant<ControllerWifiConnectResult, std::string>;

// Switches this PC to the controller's access point: uses the saved
// controller profile (only the one named `profile_name`, when a name is
// given), installing the built-in profile when there is none, asks Windows to
// connect and polls the network state until the PC is on the controller's
// network or the attempt times out.
WifiConnectOutcome connect_controller_wifi(const std::optional<std::string>& profile_name,
                                           const WifiConnectPolling& polling = {});

// The steps of a connect, by whatever means the platform joins a Wi-Fi.
struct WifiConnectSteps {
  std::function<LocalNetworkState()> read_state;
  // The saved controller profile as the system lists it, read afresh.
  std::function<std::optional<std::string>()> find_saved_profile;
  // Saves the built-in profile of the controller's access point; true when it
  // is saved under CONTROLLER_SSID.
  std::function<bool()> install_profile;
  // Asks the system to join the saved profile of that name.
  struct Request {
    bool started = false;    // the request reached the system
    bool accepted = false;   // and the system took it on
    std::string error;       // when not started: why
  };
  std::function<Request(const std::string& profile)> connect;
};

// The connect itself: the first state, the saved profile (only the one named
// `profile_name`, when a name is given) or the built-in one, the connect
// request, and the polls of the state until the PC is on the controller's
// network or the attempt times out.
WifiConnectOutcome run_controller_wifi_connect(const std::optional<std::string>& profile_name,
                                               const WifiConnectSteps& steps, const WifiConnectPolling& polling);

// "&", "<", ">", '"' and "'" as XML entities, ampersands first.
std::string xml_escape(std::string_view text);

// Two upper-case hexadecimal digits per UTF-8 byte.
std::string hex_encode_ssid(std::string_view ssid);

// The WLAN profile of the controller's access point, eleven lines, each ended
// by a line feed. Holds the pass phrase in clear.
std::string controller_wlan_profile_xml(std::string_view pass_phrase);

// Where the profile is written for the moment of its installation: the
// user's temporary directory, a name unique to this process. Nothing when
// there is no temporary directory.
std::optional<std::filesystem::path> controller_wlan_profile_path();

}  // namespace kestrelvane::local_network

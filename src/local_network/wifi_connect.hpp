#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "lib/json.hpp"

#include "local_network/network_state.hpp"
#include "platform/network_service.hpp"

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
json to_json(const ControllerWifiConnectResult& result);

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

// Switches this PC to the controller's access point through the desktop's
// network service: uses the saved controller profile (only the one named
// `profile_name`, when a name is given), saving the built-in profile with the
// service when there is none, asks the service to join it and polls the
// network state until the PC is on the controller's network or the attempt
// times out. The answer, or the rejection text when the join request could
// not be made.
WifiConnectOutcome connect_controller_wifi(platform::NetworkService& service,
                                           const std::optional<std::string>& profile_name,
                                           const WifiConnectPolling& polling = {});

}  // namespace kestrelvane::local_network

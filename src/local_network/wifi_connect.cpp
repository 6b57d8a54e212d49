/*
 * Joins the controller's Wi-Fi in one blocking pass: read the state, choose or save a profile,
 * activate it, then poll. The state read that settles the outcome travels inside the answer, so
 * status and state describe the same moment. Refusals and the time-out become PromptRequired with
 * a reason, while a request that could not be started comes back as a plain string.
 */
#include "local_network/wifi_connect.hpp"

#include <thread>

#include "lib/text_rules.hpp"
#include "local_network/controller_network.hpp"
#include "local_network/pass_phrase.hpp"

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

}  // namespace

json to_json(const ControllerWifiConnectResult& result) {
  return json{
      {"status", status_text(result.status)},
      {"reason", result.reason ? json(reason_text(*result.reason)) : json(nullptr)},
      {"state", to_json(result.state)},
  };
}

WifiConnectOutcome connect_controller_wifi(platform::NetworkService& service,
                                           const std::optional<std::string>& profile_name,
                                           const WifiConnectPolling& polling) {
  LocalNetworkState first = get_local_network_state(service);
  if (first.isControllerWifi) return answer(Status::AlreadyConnected, std::move(first));

  std::optional<std::string> profile = find_saved_controller_profile(service.read_saved_wifi_profiles());
  // A name of nothing but blanks counts as no name given.
  const std::string_view wanted = profile_name ? trim(*profile_name) : std::string_view();
  // With a name given, only the controller profile the search finds, and
  // only when it is that name.
  if (!wanted.empty() && !(profile && equals_ignore_case(*profile, wanted))) profile.reset();
  // Also reached when the given name did not match the profile found, so a wrong name falls back
  // to the built-in profile instead of prompting at once.
  if (!profile) {
    if (!service.save_wifi_profile(CONTROLLER_SSID, controller_wifi_pass_phrase())) {
      return prompt(Reason::NoSavedControllerProfile, std::move(first));
    }
    profile = std::string(CONTROLLER_SSID);
  }

  const platform::WifiActivation activation = service.activate_wifi_profile(*profile);
  if (!activation.started) return std::string("Unable to invoke Windows Wi-Fi connect: ") + activation.error;
  // Read again because the state in `first` predates the save and the activation attempt.
  if (!activation.accepted) return prompt(Reason::WlanConnectFailed, get_local_network_state(service));

  // Joining the access point and getting an address from it take a moment.
  for (int poll = 0; poll < polling.polls; ++poll) {
    if (polling.wait) {
      polling.wait(polling.interval);
    } else {
      std::this_thread::sleep_for(polling.interval);
    }
    LocalNetworkState state = get_local_network_state(service);
    // Both conditions matter here: the SSID can match before an address has arrived. With the
    // defaults, 10 polls of 500 ms wait at least 5 seconds in total.
    if (state.isControllerWifi && state.hasControllerSubnet) return answer(Status::Connected, std::move(state));
  }
  // The last read settles for the Wi-Fi alone, so a missing subnet address still counts as
  // Connected. With zero polls, this read alone decides.
  LocalNetworkState last = get_local_network_state(service);
  if (last.isControllerWifi) return answer(Status::Connected, std::move(last));
  return prompt(Reason::WifiConnectTimeout, std::move(last));
}

}  // namespace kestrelvane::local_network

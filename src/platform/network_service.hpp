#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelvane::platform {

// One network interface as the desktop's network service reports it.
struct NetworkInterfaceFacts {
  bool wifi = false;
  // Joined to its network (for Wi-Fi: associated with an access point), with
  // or without an address yet.
  bool connected = false;
  std::optional<std::string> ssid;          // Wi-Fi only: the access point's SSID, as UTF-8
  std::vector<std::string> ipv4_addresses;  // dotted decimal, in the service's order
};

// What the network service knows, in the order it lists things. Empty when
// there is no service to ask.
struct NetworkFacts {
  std::vector<NetworkInterfaceFacts> interfaces;
  std::vector<std::string> saved_wifi_profiles;  // names of the saved Wi-Fi connections
};

// The answer to a request to join a saved Wi-Fi connection.
struct WifiActivation {
  bool started = false;   // the service was reached
  bool accepted = false;  // and took the request on; joining happens after
  std::string error;      // when not started: why
};

// The desktop's network service (on Linux NetworkManager on the system bus,
// on Windows the network shell). Each call asks the service afresh; a service
// that is not there answers at once as one with no interfaces and nothing
// saved. Calls block while the service works: each request to it has a limit
// of its own (NETWORK_MANAGER_REQUEST_LIMIT per bus request, NETSH_TIME_LIMIT
// per run of the shell), but one call makes several, so a service that hangs
// holds a call for as many limits (a state read runs the shell four times,
// about 40 seconds). Never make them on the window's thread.
class NetworkService {
 public:
  virtual ~NetworkService() = default;

  virtual NetworkFacts read_facts() = 0;
  // The names of the saved Wi-Fi connections alone, as `read_facts` lists them.
  virtual std::vector<std::string> read_saved_wifi_profiles() = 0;
  // Saves a WPA personal Wi-Fi connection named `ssid` for that SSID, joined
  // only on request, private to the signed-in user. The service keeps the
  // pass phrase as it keeps its own secrets. False when nothing was saved.
  virtual bool save_wifi_profile(std::string_view ssid, std::string_view pass_phrase) = 0;
  // Asks the service to join the saved Wi-Fi connection named `name` on the
  // first Wi-Fi interface.
  virtual WifiActivation activate_wifi_profile(std::string_view name) = 0;
};

// The network service of this desktop. On Linux NetworkManager, reached on
// the system bus (DBUS_SYSTEM_BUS_ADDRESS when set); on Windows the network
// shell.
std::shared_ptr<NetworkService> make_system_network_service();

// Opens the desktop's Wi-Fi settings. True once the desktop has accepted the
// request; false when no Wi-Fi settings are installed or they do not start.
bool open_wifi_settings();

}  // namespace kestrelvane::platform

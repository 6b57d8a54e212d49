#pragma once

#include <functional>
#include <memory>

#include "lib/command_dispatcher.hpp"
#include "local_network/wifi_connect.hpp"
#include "platform/network_service.hpp"

namespace kestrelvane::local_network {

// Registers the four commands get_local_network_state,
// connect_controller_wifi, copy_controller_wifi_password and
// open_windows_wifi_settings, with the state and the connect through the
// desktop's network service. Those two run on threads of their own (a state
// read beside a connect that is waiting for the PC to join), so that no call
// to the service ever holds up the window; the clipboard copy and the
// settings launch stay on the window's thread. `polling` and `open_settings`
// are for tests only.
void register_network_commands(CommandDispatcher& dispatcher, std::shared_ptr<platform::NetworkService> service,
                               const WifiConnectPolling& polling = {},
                               std::function<bool()> open_settings = platform::open_wifi_settings);

}  // namespace kestrelvane::local_network

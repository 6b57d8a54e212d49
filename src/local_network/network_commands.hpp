#pragma once

#include "lib/command_dispatcher.hpp"
#include "local_network/wifi_connect.hpp"

namespace kestrelvane::local_network {

// Registers the four inline commands get_local_network_state,
// connect_controller_wifi, copy_controller_wifi_password and
// open_windows_wifi_settings. `polling` is for tests only.
void register_network_commands(CommandDispatcher& dispatcher, const WifiConnectPolling& polling = {});

}  // namespace kestrelvane::local_network

// The desktop's network service and Wi-Fi settings on Windows.

#include "platform/network_service.hpp"
#include "platform/uri_launcher.hpp"
#include "platform/windows/netsh_network_service.hpp"

namespace kestrelvane::platform {

std::shared_ptr<NetworkService> make_system_network_service() { return windows::make_netsh_network_service(); }

bool open_wifi_settings() { return open_uri("ms-settings:network-wifi"); }

}  // namespace kestrelvane::platform

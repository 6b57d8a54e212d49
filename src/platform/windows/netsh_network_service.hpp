#pragma once

#include <memory>

#include "platform/network_service.hpp"

namespace kestrelvane::platform::windows {

// The network service through the Windows network shell, netsh.exe (at
// `netsh_path`): each call runs the shell afresh, each run within
// NETSH_TIME_LIMIT. Without a shell there the service answers as one with no
// interfaces and nothing saved, and saves nothing.
std::shared_ptr<NetworkService> make_netsh_network_service();

}  // namespace kestrelvane::platform::windows

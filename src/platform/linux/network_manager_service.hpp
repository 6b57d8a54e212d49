#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/network_service.hpp"

namespace kestrelvane::platform {

// The longest one request to NetworkManager may take. A call to the service
// makes several (a state read one per device and per saved connection), each
// within this limit.
inline constexpr std::chrono::milliseconds NETWORK_MANAGER_REQUEST_LIMIT{3'000};

// The network service through NetworkManager on the bus at `bus_address`:
// each call asks it afresh, on one connection opened when first needed.
// Without a bus there, or without NetworkManager on it, the service answers
// at once as one with no interfaces and nothing saved, and saves nothing.
std::shared_ptr<NetworkService> make_network_manager_service(std::string bus_address);

}  // namespace kestrelvane::platform

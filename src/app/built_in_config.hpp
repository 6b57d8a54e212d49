#pragma once
// The application's built-in configuration: constants of the build, never a
// file or a setting of the running program.

#include <string>
#include <string_view>

#include "platform/host_config.hpp"

namespace kestrelvane {

// Built from constants (and the deployment values fixed at build time).
BuiltInConfig make_built_in_config();

// The policy text; `internet_origin` may be empty (no Internet endpoint).
std::string build_content_security_policy(std::string_view mdns_host, std::string_view tailnet_domain,
                                          std::string_view internet_origin);

}  // namespace kestrelvane

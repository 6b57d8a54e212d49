#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "local_tls/transport_error.hpp"

namespace kestrelvane::local_tls {

// A controller URL that passed the policy.
struct ControllerTarget {
  std::string scheme;          // "https" or "wss"
  std::string host;            // lower-case domain, dotted IPv4, or IPv6 without brackets
  std::string authority;       // host as written in the URL, plus ":port" when the URL names one
  std::string path_and_query;  // at least "/", then "?" and the query when there is one
  std::string url;             // the whole URL as the parser writes it back
  std::uint16_t port = 443;
};

using TargetOutcome = std::variant<ControllerTarget, LocalTransportError>;

// Checks a caller's URL text: it must parse, use one of `allowed_schemes`,
// carry no credentials or fragment, and name a private local host.
TargetOutcome validate_controller_url(std::string_view url, std::initializer_list<std::string_view> allowed_schemes);

// 10/8, 127/8, 172.16/12, 192.168/16, ::1, "localhost" and names under ".local".
bool is_private_local_host(std::string_view host);

}  // namespace kestrelvane::local_tls

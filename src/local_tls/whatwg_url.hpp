#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelvane::local_tls {

// An absolute URL parsed by the web platform's URL rules (the WHATWG URL
// Standard), as far as the controller URL policy needs them: hosts of special
// schemes (IPv4 in every accepted form, IPv6, international domain names
// through UTS #46), default ports, path dot-segments and percent-encoding.
struct WhatwgUrl {
  enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  bool has_authority = false;
  HostKind host_kind = HostKind::None;
  std::string host;  // serialised; an IPv6 address without brackets
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The host as the URL writes it (IPv6 between brackets).
  std::string host_for_url() const;
  // The whole URL written back (the `href`).
  std::string href() const;
};

// Parses `input` without a base URL; nothing when the standard's parser fails.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input);

}  // namespace kestrelvane::local_tls

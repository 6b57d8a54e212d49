/*
 * Decides whether a URL may be used to reach a controller, and splits an accepted one into the
 * parts a connection needs. The text is parsed once; scheme, credentials with fragment, and host
 * are then checked in that order, and the first failure gives the message. The host check sees the
 * parser's normalized host, so "0x7f.1" is judged as 127.0.0.1.
 */
#include "local_tls/url_policy.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "lib/text_rules.hpp"
#include "local_tls/whatwg_url.hpp"

namespace kestrelvane::local_tls {

bool is_private_local_host(std::string_view host) {
  boost::system::error_code ec;
  auto v4 = boost::asio::ip::make_address_v4(host, ec);
  if (!ec) {
    auto bytes = v4.to_bytes();
    return bytes[0] == 10 || bytes[0] == 127 || (bytes[0] == 192 && bytes[1] == 168) ||
           (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31);
  }
  if (host.find(':') != std::string_view::npos) {
    auto v6 = boost::asio::ip::make_address_v6(host, ec);
    return !ec && v6.is_loopback();
  }
  const std::string name = ascii_lower(host);
  return name == "localhost" || (name.size() >= 6 && name.ends_with(".local"));
}

TargetOutcome validate_controller_url(std::string_view text, std::initializer_list<std::string_view> allowed_schemes) {
  auto parsed = parse_whatwg_url(text);
  if (!parsed) return transport_error(codes::INVALID_URL, texts::URL_INVALID);
  if (std::find(allowed_schemes.begin(), allowed_schemes.end(), parsed->scheme) == allowed_schemes.end())
    return transport_error(codes::INVALID_URL, texts::URL_SCHEME);
  // The fragment is tested for presence, not content, so a bare "#" is refused too.
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->fragment)
    return transport_error(codes::INVALID_URL, texts::URL_CREDENTIALS);
  if (!is_private_local_host(parsed->host)) return transport_error(codes::INVALID_URL, texts::URL_NOT_PRIVATE);

  ControllerTarget target;
  target.scheme = parsed->scheme;
  target.host = parsed->host;
  target.authority = parsed->host_for_url();
  if (parsed->port) target.authority += ":" + std::to_string(*parsed->port);
  target.path_and_query = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target.path_and_query += "?" + *parsed->query;
  target.url = parsed->href();
  target.port = parsed->port.value_or(443);
  return target;
}

}  // namespace kestrelvane::local_tls

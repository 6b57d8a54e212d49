#pragma once

#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace kestrelvane::local_tls {

// The one failure value of the transport. Every step returns it upward; the
// commands reject with it and the stream and socket channels carry it.
struct LocalTransportError {
  std::string code;
  std::string message;

  bool operator==(const LocalTransportError&) const = default;
};

LocalTransportError transport_error(std::string_view code, std::string_view message);

// Written as {"code": ..., "message": ...}.
json to_json(const LocalTransportError& error);

// The fixed codes and texts of the transport.
namespace codes {
inline constexpr std::string_view TIMEOUT = "TIMEOUT";
inline constexpr std::string_view NETWORK = "NETWORK";
inline constexpr std::string_view UNAUTHORIZED = "UNAUTHORIZED";
inline constexpr std::string_view INVALID_URL = "INVALID_URL";
inline constexpr std::string_view INVALID_REQUEST = "INVALID_REQUEST";
inline constexpr std::string_view INVALID_CA = "INVALID_CA";
inline constexpr std::string_view TLS_CONFIG = "TLS_CONFIG";
inline constexpr std::string_view TLS_HOSTNAME_MISMATCH = "TLS_HOSTNAME_MISMATCH";
inline constexpr std::string_view TLS_EXPIRED = "TLS_EXPIRED";
inline constexpr std::string_view TLS_UNTRUSTED = "TLS_UNTRUSTED";
inline constexpr std::string_view REDIRECT_BLOCKED = "REDIRECT_BLOCKED";
inline constexpr std::string_view RESPONSE_TOO_LARGE = "RESPONSE_TOO_LARGE";
}  // namespace codes

namespace texts {
inline constexpr std::string_view TIMED_OUT = "KestrelVane did not respond within 10 seconds.";
inline constexpr std::string_view STREAM_STALLED = "Local camera stream stalled without frame data.";
inline constexpr std::string_view UNREACHABLE = "KestrelVane is unreachable.";
inline constexpr std::string_view WS_UPGRADE_FAILED_PREFIX = "WebSocket upgrade failed with HTTP ";
inline constexpr std::string_view WS_INTERRUPTED = "WebSocket connection interrupted.";
inline constexpr std::string_view WS_WRITE_FAILED = "WebSocket write failed.";
inline constexpr std::string_view STREAM_DISCONNECTED = "Local camera stream disconnected.";
inline constexpr std::string_view WS_TICKET_REJECTED = "WebSocket ticket rejected.";
inline constexpr std::string_view URL_INVALID = "Controller URL is invalid.";
inline constexpr std::string_view URL_SCHEME = "Local TLS bridge supports only HTTPS and WSS controller URLs.";
inline constexpr std::string_view URL_CREDENTIALS = "Controller URL must not include credentials or fragments.";
inline constexpr std::string_view URL_NOT_PRIVATE = "Local TLS bridge is restricted to private local controller addresses.";
inline constexpr std::string_view WS_REQUEST_UNBUILDABLE = "Unable to construct WebSocket request.";
inline constexpr std::string_view BAD_METHOD = "Unsupported HTTP method.";
inline constexpr std::string_view BAD_HEADER_NAME = "Invalid HTTP header name.";
inline constexpr std::string_view BAD_HEADER_VALUE = "Invalid HTTP header value.";
inline constexpr std::string_view REQUEST_UNBUILDABLE = "Failed to build HTTP request.";
inline constexpr std::string_view CA_HOLDS_KEY = "Bundled CA certificate must not contain a private key.";
inline constexpr std::string_view CA_PARSE_PREFIX = "Unable to parse bundled local CA: ";
inline constexpr std::string_view CA_LOAD_PREFIX = "Unable to load bundled local CA: ";
inline constexpr std::string_view CA_EMPTY = "Bundled local CA certificate is empty.";
inline constexpr std::string_view TLS_VERSIONS_PREFIX = "Unable to configure TLS versions: ";
inline constexpr std::string_view BAD_SERVER_NAME = "Controller address is not a valid TLS server name.";
inline constexpr std::string_view CERT_HOST_MISMATCH =
    "The controller TLS certificate does not match the controller address. Verify you are connected to the genuine "
    "KestrelVane network.";
inline constexpr std::string_view CERT_EXPIRED =
    "The controller TLS certificate has expired or is not yet valid. Check the system date and time on this PC and "
    "the Raspberry Pi.";
inline constexpr std::string_view CERT_UNTRUSTED =
    "The controller TLS certificate is not trusted by KestrelVane. Verify you are connected to the genuine "
    "KestrelVane controller.";
inline constexpr std::string_view TLS_NEGOTIATION_FAILED = "Secure TLS negotiation with the controller failed.";
inline constexpr std::string_view REDIRECT = "The controller returned an unexpected redirect.";
inline constexpr std::string_view TOO_LARGE = "Controller response exceeded the 16 MiB limit.";
// The one rejection of `local_ws_send`, a plain text rather than an error record.
inline constexpr std::string_view WS_CLOSED = "WebSocket connection is closed.";
}  // namespace texts

}  // namespace kestrelvane::local_tls

#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

#include "local_tls/transport_error.hpp"
#include "local_tls/url_policy.hpp"

namespace kestrelvane::local_tls {

// The client side of every controller connection: trust only the given
// certificate authority, TLS 1.2 and 1.3, ALPN "http/1.1", no client certificate.
struct TlsClientConfig {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};
using TlsConfigPtr = std::shared_ptr<TlsClientConfig>;
using TlsConfigOutcome = std::variant<TlsConfigPtr, LocalTransportError>;

// Builds the configuration from the certificate authority built into the program.
TlsConfigOutcome build_tls_client_config();
// Builds it from the PEM text of a certificate authority.
TlsConfigOutcome build_tls_client_config(std::string_view ca_pem);

// A slot filled once with the configuration or the failure of its build; the
// outcome is kept for the life of the slot, a failure included.
class TlsConfigSlot {
 public:
  explicit TlsConfigSlot(TlsConfigOutcome (*build)()) : build_(build) {}
  TlsConfigOutcome get();

 private:
  TlsConfigOutcome (*build_)();
  std::once_flag once_;
  std::optional<TlsConfigOutcome> outcome_;
};

// The process-wide configuration of the built-in certificate authority.
extern TlsConfigSlot LOCAL_TLS_CONFIG;

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using ConnectOutcome = std::variant<std::unique_ptr<TlsStream>, LocalTransportError>;

// Opens a TCP connection to the target and runs the TLS handshake, each step
// under its own time-out. The connection ends with a reset whenever it is
// closed. Runs on the calling coroutine's executor.
boost::asio::awaitable<ConnectOutcome> connect_tls(const ControllerTarget& target, std::chrono::milliseconds timeout,
                                                  TlsConfigPtr config);

// Classifies a failed TLS handshake. `verify_result` is the certificate
// verification result of the connection (X509_V_OK when there was none).
LocalTransportError map_transport_io_error(const boost::system::error_code& failure, long verify_result);

// Whether `host` can be sent as a TLS server name (a DNS name); addresses are not.
bool is_valid_dns_server_name(std::string_view host);

// Ends a connection at once, without a TLS close, with a reset: bytes the
// controller has not acknowledged are dropped, never sent late. Never fails.
void abort_connection(TlsStream& stream);

}  // namespace kestrelvane::local_tls

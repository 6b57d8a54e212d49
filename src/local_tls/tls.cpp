#include "local_tls/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "build_secrets.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

}  // namespace

TlsConfigOutcome build_tls_client_config() { return build_tls_client_config(build_secrets::CONTROLLER_CA_PEM); }

TlsConfigOutcome build_tls_client_config(std::string_view ca_pem) {
  if (ca_pem.find("PRIVATE KEY") != std::string_view::npos)
    return transport_error(codes::INVALID_CA, texts::CA_HOLDS_KEY);
  ERR_clear_error();

  auto config = std::make_shared<TlsClientConfig>();
  SSL_CTX* ctx = config->context.native_handle();
  X509_STORE* store = X509_STORE_new();
  if (!store) return transport_error(codes::INVALID_CA, std::string(texts::CA_LOAD_PREFIX) + openssl_error_text());
  SSL_CTX_set_cert_store(ctx, store);  // replaces any default store; the context owns it now
  // Every certificate of the built-in text is an anchor in its own right.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);

  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())));
  int anchors = 0;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      unsigned long code = ERR_peek_last_error();
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return transport_error(codes::INVALID_CA, std::string(texts::CA_PARSE_PREFIX) + openssl_error_text());
    }
    std::string section = name;
    const unsigned char* cursor = data;
    std::unique_ptr<X509, X509Deleter> cert;
    if (section == "CERTIFICATE") cert.reset(d2i_X509(nullptr, &cursor, length));
    bool certificate_section = section == "CERTIFICATE";
    bool decoded = cert && cursor == data + length;
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!certificate_section) continue;
    if (!decoded)
      return transport_error(codes::INVALID_CA, std::string(texts::CA_PARSE_PREFIX) +
                                                    (cert ? std::string("trailing data after the certificate")
                                                          : openssl_error_text()));
    if (X509_STORE_add_cert(store, cert.get()) != 1)
      return transport_error(codes::INVALID_CA, std::string(texts::CA_LOAD_PREFIX) + openssl_error_text());
    ++anchors;
  }
  if (anchors == 0) return transport_error(codes::INVALID_CA, texts::CA_EMPTY);

  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return transport_error(codes::TLS_CONFIG, std::string(texts::TLS_VERSIONS_PREFIX) + openssl_error_text());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The TLS library decrypts each record in its read buffer and by default
  // leaves the plaintext there, and the stream has it let the buffer go each
  // time it is drained (Asio sets SSL_MODE_RELEASE_BUFFERS on every
  // connection): an answer's bytes, tokens included, would be let go
  // unzeroed. With this option it zeroes them once handed over and zeroes
  // the buffer before letting it go. (What it sends it encrypts in place in
  // its write buffer: no plaintext is left there.)
  SSL_CTX_set_options(ctx, SSL_OP_CLEANSE_PLAINTEXT);
  static constexpr unsigned char ALPN[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (SSL_CTX_set_alpn_protos(ctx, ALPN, sizeof ALPN) != 0)
    return transport_error(codes::TLS_CONFIG, std::string(texts::TLS_VERSIONS_PREFIX) + openssl_error_text());
  return config;
}

TlsConfigOutcome TlsConfigSlot::get() {
  std::call_once(once_, [this] { outcome_ = build_(); });
  return *outcome_;
}

TlsConfigSlot LOCAL_TLS_CONFIG{static_cast<TlsConfigOutcome (*)()>(&build_tls_client_config)};

bool is_valid_dns_server_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

LocalTransportError map_transport_io_error(const boost::system::error_code& failure, long verify_result) {
  if (failure.category() == asio::error::get_ssl_category()) {
    if (ERR_GET_REASON(static_cast<unsigned long>(failure.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      switch (verify_result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          return transport_error(codes::TLS_EXPIRED, texts::CERT_EXPIRED);
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return transport_error(codes::TLS_HOSTNAME_MISMATCH, texts::CERT_HOST_MISMATCH);
        default:
          return transport_error(codes::TLS_UNTRUSTED, texts::CERT_UNTRUSTED);
      }
    }
    return transport_error(codes::TLS_UNTRUSTED, texts::TLS_NEGOTIATION_FAILED);
  }
  if (failure == beast::error::timeout || failure == asio::error::timed_out)
    return transport_error(codes::TIMEOUT, texts::TIMED_OUT);
  return transport_error(codes::NETWORK, texts::UNREACHABLE);
}

void abort_connection(TlsStream& stream) {
  // A reset, the socket being set to linger for no time (`connect_tls`).
  beast::get_lowest_layer(stream).close();
}

asio::awaitable<ConnectOutcome> connect_tls(const ControllerTarget& target, std::chrono::milliseconds timeout,
                                           TlsConfigPtr config) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  beast::tcp_stream tcp(executor);

  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(target.host, ec);
  const bool is_address = !ec;
  if (is_address) {
    endpoints.emplace_back(address, target.port);
  } else {
    // The system resolver blocks on a thread of its own and cannot be
    // interrupted, so its answer is awaited through a channel that the
    // time-out can abandon; a late answer then goes nowhere.
    using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, tcp::resolver::results_type)>;
    auto answer = std::make_shared<Answer>(executor, 1);
    auto resolver = std::make_shared<tcp::resolver>(executor);
    resolver->async_resolve(target.host, std::to_string(target.port),
                            [answer, resolver](boost::system::error_code resolve_ec, tcp::resolver::results_type results) {
                              answer->try_send(resolve_ec, std::move(results));
                            });
    asio::steady_timer timer(executor, deadline);
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) co_return transport_error(codes::TIMEOUT, texts::TIMED_OUT);
    auto [resolve_ec, results] = std::get<0>(std::move(first));
    if (resolve_ec) co_return transport_error(codes::NETWORK, texts::UNREACHABLE);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (std::chrono::steady_clock::now() >= deadline) co_return transport_error(codes::TIMEOUT, texts::TIMED_OUT);
  tcp.expires_at(deadline);
  auto [connect_ec, endpoint] = co_await tcp.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_ec == beast::error::timeout) co_return transport_error(codes::TIMEOUT, texts::TIMED_OUT);
  if (connect_ec) co_return transport_error(codes::NETWORK, texts::UNREACHABLE);
  tcp.socket().set_option(tcp::no_delay(true), ec);
  // Closed, on whatever path, the connection ends with a reset, which drops
  // what the controller has not acknowledged. Closed the ordinary way, the
  // kernel would keep those bytes and retransmit them from an orphaned socket
  // for as long as its retries last (close to two minutes), so a request
  // given up on could still reach the controller once the link came back.
  // Set here because not every close passes through `abort_connection`:
  // Beast closes the socket itself when its own time-outs run out. A
  // connection closed after a whole answer, or after a closing handshake,
  // has nothing left to lose.
  tcp.socket().set_option(asio::socket_base::linger(true, 0), ec);
  if (ec) {
    tcp.close();
    co_return transport_error(codes::NETWORK, texts::UNREACHABLE);
  }

  if (!is_address && !is_valid_dns_server_name(target.host)) {
    tcp.close();
    co_return transport_error(codes::TLS_HOSTNAME_MISMATCH, texts::BAD_SERVER_NAME);
  }
  auto stream = std::make_unique<TlsStream>(std::move(tcp), config->context);
  SSL* ssl = stream->native_handle();
  if (is_address) {
    // No server name indication for an address; the certificate must name the address itself.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, target.host.c_str());
    // A name is matched against the certificate's DNS names only: a leaf
    // without any must not pass on the strength of its subject's common name.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    SSL_set1_host(ssl, target.host.c_str());
  }
  beast::get_lowest_layer(*stream).expires_after(timeout);
  auto [handshake_ec] =
      co_await stream->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (handshake_ec) {
    LocalTransportError error = map_transport_io_error(handshake_ec, SSL_get_verify_result(ssl));
    abort_connection(*stream);
    co_return error;
  }
  beast::get_lowest_layer(*stream).expires_never();
  co_return stream;
}

}  // namespace kestrelvane::local_tls

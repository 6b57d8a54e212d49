#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "local_tls/testing/test_support.hpp"
#include "local_tls/tls.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;
namespace asio = boost::asio;

asio::awaitable<void> answer_ok(ServerStream& stream) {
  co_await read_request(stream);
  co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
}

class TlsTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa("KestrelVane Test Controller CA");
    other_ca_ = new TestCa("Some Other CA");
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete other_ca_;
  }

  LocalTransportError expect_rejected(TransportHarness& host, const std::string& url) {
    Outcome outcome = host.call("local_https_request", request_args(url, "GET", json::array(), nullptr, 3000));
    EXPECT_FALSE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(outcome.value.size(), 2u);
    return {outcome.value.value("code", ""), outcome.value.value("message", "")};
  }

  static TestCa* ca_;
  static TestCa* other_ca_;
};
TestCa* TlsTrust::ca_ = nullptr;
TestCa* TlsTrust::other_ca_ = nullptr;

const LeafOptions LOOPBACK{{"localhost"}, {"127.0.0.1", "::1"}};

TEST_F(TlsTrust, ValidCertificateByAddressAndName) {
  TestServer server({ca_->issue(LOOPBACK)}, answer_ok);
  TransportHarness host(ca_->pem());
  for (const std::string& host_text : {std::string("127.0.0.1"), std::string("localhost")}) {
    Outcome outcome = host.call("local_https_request",
                                request_args("https://" + host_text + ":" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(outcome.value["status"], 200);
    EXPECT_EQ(outcome.value["bodyBase64"], "b2s=");
  }
  // Server name indication only for the name, never for an address.
  EXPECT_EQ(server.server_names(), (std::vector<std::string>{"", "localhost"}));
}

TEST_F(TlsTrust, Ipv6LoopbackNeedsTheAddressInTheCertificate) {
  TestServer server({ca_->issue(LOOPBACK)}, answer_ok, /*ipv6=*/true);
  TestServer wrong({ca_->issue({{"localhost"}, {"127.0.0.1"}})}, answer_ok, /*ipv6=*/true);
  TransportHarness host(ca_->pem());
  Outcome outcome = host.call("local_https_request", request_args("https://[::1]:" + std::to_string(server.port()) + "/"));
  EXPECT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(expect_rejected(host, "https://[::1]:" + std::to_string(wrong.port()) + "/"),
            transport_error("TLS_HOSTNAME_MISMATCH", texts::CERT_HOST_MISMATCH));
}

TEST_F(TlsTrust, CertificateFailuresAreClassified) {
  struct Case {
    const char* name;
    CertifiedKey identity;
    const char* host;
    LocalTransportError expected;
  };
  const auto expired = transport_error("TLS_EXPIRED", texts::CERT_EXPIRED);
  const auto mismatch = transport_error("TLS_HOSTNAME_MISMATCH", texts::CERT_HOST_MISMATCH);
  const auto untrusted = transport_error("TLS_UNTRUSTED", texts::CERT_UNTRUSTED);
  const Case cases[] = {
      {"expired", ca_->issue({{"localhost"}, {"127.0.0.1"}, -7200, -3600}), "127.0.0.1", expired},
      {"not yet valid", ca_->issue({{"localhost"}, {"127.0.0.1"}, 3600, 7200}), "127.0.0.1", expired},
      {"other host by address", ca_->issue({{"other.local"}, {}}), "127.0.0.1", mismatch},
      {"other host by name", ca_->issue({{"other.local"}, {"10.0.0.9"}}), "localhost", mismatch},
      {"address-only leaf by name", ca_->issue({{}, {"127.0.0.1"}}), "localhost", mismatch},
      // The subject's common name is never a host name.
      {"name only in the common name", ca_->issue({.common_name = "localhost"}), "localhost", mismatch},
      {"address leaf with the name only in the common name",
       ca_->issue({.ip_addresses = {"127.0.0.1"}, .common_name = "localhost"}), "localhost", mismatch},
      {"other authority", other_ca_->issue(LOOPBACK), "127.0.0.1", untrusted},
      {"self-signed", self_signed_leaf(LOOPBACK), "127.0.0.1", untrusted},
  };
  TransportHarness host(ca_->pem());
  for (const Case& c : cases) {
    TestServer server({c.identity}, answer_ok);
    EXPECT_EQ(expect_rejected(host, std::string("https://") + c.host + ":" + std::to_string(server.port()) + "/"),
              c.expected)
        << c.name;
  }
  // An address-only leaf is good for its address.
  TestServer address_only({ca_->issue({{}, {"127.0.0.1"}})}, answer_ok);
  EXPECT_TRUE(host.call("local_https_request",
                        request_args("https://127.0.0.1:" + std::to_string(address_only.port()) + "/"))
                  .ok);
}

TEST_F(TlsTrust, NegotiationFailures) {
  const auto failed = transport_error("TLS_UNTRUSTED", texts::TLS_NEGOTIATION_FAILED);
  TransportHarness host(ca_->pem());
  {
    TestServer old({ca_->issue(LOOPBACK), TLS1_1_VERSION}, answer_ok);
    EXPECT_EQ(expect_rejected(host, "https://127.0.0.1:" + std::to_string(old.port()) + "/"), failed);
  }
  {
    TestServer h2({ca_->issue(LOOPBACK), 0, "h2"}, answer_ok);
    EXPECT_EQ(expect_rejected(host, "https://127.0.0.1:" + std::to_string(h2.port()) + "/"), failed);
  }
}

TEST_F(TlsTrust, ConnectionFailures) {
  TransportHarness host(ca_->pem());
  // Nothing listens: refused at once.
  unsigned short closed_port;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  EXPECT_EQ(expect_rejected(host, "https://127.0.0.1:" + std::to_string(closed_port) + "/"),
            transport_error("NETWORK", texts::UNREACHABLE));

  // Accepts and says nothing: the handshake times out on its own.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  silent.listen();
  auto start = std::chrono::steady_clock::now();
  Outcome outcome = host.call("local_https_request",
                              request_args("https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/",
                                           "GET", json::array(), nullptr, 300));
  EXPECT_EQ(outcome.value, to_json(transport_error("TIMEOUT", texts::TIMED_OUT)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // Accepts and hangs up during the handshake.
  asio::ip::tcp::acceptor hangup(io, {asio::ip::make_address("127.0.0.1"), 0});
  hangup.listen();
  std::thread closer([&] {
    asio::ip::tcp::socket s(io);
    hangup.accept(s);
    s.close();
  });
  outcome = host.call("local_https_request",
                      request_args("https://127.0.0.1:" + std::to_string(hangup.local_endpoint().port()) + "/"));
  closer.join();
  EXPECT_EQ(outcome.value, to_json(transport_error("NETWORK", texts::UNREACHABLE)));
}

TEST(TlsClientConfig, BuiltInAuthorityBuilds) {
  TlsConfigOutcome config = LOCAL_TLS_CONFIG.get();
  ASSERT_TRUE(std::holds_alternative<TlsConfigPtr>(config)) << std::get<LocalTransportError>(config).message;
  // Filled once: the same configuration every time.
  EXPECT_EQ(std::get<TlsConfigPtr>(LOCAL_TLS_CONFIG.get()), std::get<TlsConfigPtr>(config));
}

TEST(TlsClientConfig, BadAuthorityTexts) {
  TestCa ca("Any CA");
  auto error_of = [](std::string_view pem) {
    TlsConfigOutcome outcome = build_tls_client_config(pem);
    return std::holds_alternative<LocalTransportError>(outcome) ? std::get<LocalTransportError>(outcome)
                                                                : LocalTransportError{"ok", ""};
  };
  EXPECT_EQ(error_of(ca.pem() + "-----BEGIN PRIVATE KEY-----\n"), transport_error("INVALID_CA", texts::CA_HOLDS_KEY));
  EXPECT_EQ(error_of(""), transport_error("INVALID_CA", texts::CA_EMPTY));
  EXPECT_EQ(error_of("just some text\n"), transport_error("INVALID_CA", texts::CA_EMPTY));
  LocalTransportError garbled = error_of("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(garbled.code, "INVALID_CA");
  EXPECT_EQ(garbled.message.rfind(texts::CA_PARSE_PREFIX, 0), 0u) << garbled.message;
  EXPECT_EQ(error_of(ca.pem()).code, "ok");
}

TEST(TlsClientConfig, AFailedBuildIsKeptAndRejectsEveryConnectingCommandWithoutTakingAnId) {
  TestCa ca("Any CA");
  TransportHarness host("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  auto [channel, handle] = host.channel();
  Outcome request = host.call("local_https_request", request_args("ftp://8.8.8.8/"));
  EXPECT_EQ(request.value["code"], "INVALID_CA");
  json stream_args = request_args("https://127.0.0.1:1/");
  stream_args["onEvent"] = handle;
  EXPECT_EQ(host.call("local_https_stream_start", stream_args).value["code"], "INVALID_CA");
  EXPECT_EQ(host.call("local_ws_connect", json{{"url", "wss://127.0.0.1:1/"}, {"onEvent", handle}}).value["code"],
            "INVALID_CA");
  EXPECT_EQ(host.state().next_id.load(), 0u);
}

TEST(TlsClientConfig, ServerNames) {
  EXPECT_TRUE(is_valid_dns_server_name("controller.local"));
  EXPECT_TRUE(is_valid_dns_server_name("xn--knig-5qa.local"));
  EXPECT_FALSE(is_valid_dns_server_name("a..local"));
  EXPECT_FALSE(is_valid_dns_server_name(".local"));
  EXPECT_FALSE(is_valid_dns_server_name("-a.local"));
  EXPECT_FALSE(is_valid_dns_server_name("a!b.local"));
}

}  // namespace
}  // namespace kestrelvane::local_tls

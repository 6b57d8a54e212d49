// A request the transport gave up on must never reach the controller later.
// Given up on, a connection whose bytes the controller has not acknowledged
// ends with a reset, which drops them: closed the ordinary way, the kernel
// would keep them and retransmit them from an orphaned socket for as long as
// its retries last, so they would arrive whenever the link came back.
//
// The client and the server sit in network namespaces of the test's own,
// joined by a veth pair. The link blackholes the request and nothing else:
// the server's end takes no packet over 700 bytes (a veth drops what exceeds
// its receiver's MTU, silently) while the server announces the usual segment
// size, so the connection and its TLS handshake pass and a request padded to
// one larger segment does not. The blackhole thus starts exactly between the
// handshake and the request, with no race against the client. Widening the
// server's end restores the link.
//
// Needs root (the suite runs as root); skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "local_tls/testing/test_support.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

const std::string CLIENT_ADDRESS = "10.203.0.1";
const std::string SERVER_ADDRESS = "10.203.0.2";
// Over the narrow link's packets, and with the request's head within one segment.
const std::string PADDING(900, 'p');
// The transport's time-out for each step: ample for a connection and its
// handshake on a busy machine, short enough to keep the test short.
constexpr int GIVE_UP_MS = 3000;
// Only a guard against a test that would hang: every wait ends on an event long before.
constexpr auto GUARD = 60s;

int open_current_namespace() { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

// How each connection to the server ended: the request line, or the first
// word of the text message, it received whole; "" for one that ended without.
class Observed {
 public:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    ends_.push_back(std::move(what));
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, GUARD, [&] { return ends_.size() >= count; });
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ends_;
};

class GivenUpRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa("KestrelVane Test Controller CA"); }
  static void TearDownTestSuite() { delete ca_; }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "makes network namespaces, which needs root";
    home_ = open_current_namespace();
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    client_ = open_current_namespace();
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    server_ = open_current_namespace();
    ASSERT_TRUE(home_ >= 0 && client_ >= 0 && server_ >= 0);

    // The calling thread stays in the client's namespace, and so does every
    // thread it starts: the transport's connections are made there.
    ASSERT_EQ(setns(client_, CLONE_NEWNET), 0);
    const std::string server_path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(server_);
    ASSERT_TRUE(ip({"link", "add", "kvclient", "type", "veth", "peer", "name", "kvserver", "netns", server_path}));
    ASSERT_TRUE(ip({"addr", "add", CLIENT_ADDRESS + "/24", "dev", "kvclient"}));
    ASSERT_TRUE(ip({"link", "set", "kvclient", "up"}));
    ASSERT_EQ(setns(server_, CLONE_NEWNET), 0);
    ASSERT_TRUE(ip({"addr", "add", SERVER_ADDRESS + "/24", "dev", "kvserver"}));
    ASSERT_TRUE(ip({"link", "set", "kvserver", "up"}));
    // The server announces the segment size of an ordinary link, whatever its own end takes.
    ASSERT_TRUE(ip({"route", "replace", "10.203.0.0/24", "dev", "kvserver", "advmss", "1400"}));
    ASSERT_EQ(setns(client_, CLONE_NEWNET), 0);
  }

  void TearDown() override {
    // The namespaces go with their last file and socket.
    if (home_ >= 0) setns(home_, CLONE_NEWNET);
    for (int fd : {home_, client_, server_})
      if (fd >= 0) close(fd);
  }

  // A server in the server's namespace.
  std::unique_ptr<TestServer> serve(TestServer::Handler handler) {
    EXPECT_EQ(setns(server_, CLONE_NEWNET), 0);
    auto server = std::make_unique<TestServer>(ServerTls{ca_->issue({{}, {SERVER_ADDRESS}})}, std::move(handler),
                                               asio::ip::make_address(SERVER_ADDRESS));
    EXPECT_EQ(setns(client_, CLONE_NEWNET), 0);
    return server;
  }

  // Narrows the server's end of the link to blackhole the request, or restores it.
  void blackhole(bool on) {
    ASSERT_EQ(setns(server_, CLONE_NEWNET), 0);
    bool done = ip({"link", "set", "kvserver", "mtu", on ? "700" : "1500"});
    ASSERT_EQ(setns(client_, CLONE_NEWNET), 0);
    ASSERT_TRUE(done);
  }

  // Whether the client's namespace holds an established connection to the server.
  static bool connected_to(unsigned short port) {
    std::ifstream table("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(table, line);
    // The server's address as the table lists it: its four bytes read as one
    // number of this (little-endian) machine, in hexadecimal.
    char remote[32];
    std::snprintf(remote, sizeof remote, "0200CB0A:%04X", port);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      if (peer == remote && state == "01") return true;
    }
    return false;
  }

  static TestCa* ca_;
  int home_ = -1;
  int client_ = -1;
  int server_ = -1;
};

TestCa* GivenUpRequest::ca_ = nullptr;

TEST_F(GivenUpRequest, ThatTimedOutNeverReachesTheServer) {
  auto observed = std::make_shared<Observed>();
  auto server = serve([observed](ServerStream& stream) -> asio::awaitable<void> {
    ReceivedRequest request = co_await read_request(stream);
    observed->record(request.method.empty() ? "" : request.method + " " + request.target);
    if (!request.method.empty()) co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
  });
  TransportHarness host(ca_->pem());
  const std::string origin = "https://" + SERVER_ADDRESS + ":" + std::to_string(server->port());

  ASSERT_NO_FATAL_FAILURE(blackhole(true));
  Outcome given_up = host.call("local_https_request",
                               request_args(origin + "/api/v1/feeder/feed-now", "POST",
                                            json::array({json::array({"content-type", "application/json"})}),
                                            "{\"grams\":5,\"note\":\"" + PADDING + "\"}", GIVE_UP_MS));
  ASSERT_FALSE(given_up.ok);
  EXPECT_EQ(given_up.value["code"], "TIMEOUT");
  ASSERT_NO_FATAL_FAILURE(blackhole(false));

  // The connection ended without its request: the reset came through. Had it
  // been closed the ordinary way, the request would come in once the link was back.
  EXPECT_EQ(observed->wait_for(1), std::vector<std::string>{""});
  // The link carries requests again, and the given-up one is still not among them.
  Outcome marker = host.call("local_https_request", request_args(origin + "/marker"));
  ASSERT_TRUE(marker.ok) << marker.value;
  EXPECT_EQ(observed->wait_for(2), (std::vector<std::string>{"", "GET /marker"}));
}

TEST_F(GivenUpRequest, ThatASocketClosedWithoutAnAnswerNeverDelivers) {
  using ServerSocket = websocket::stream<ServerStream&>;
  auto observed = std::make_shared<Observed>();
  auto server = serve([observed](ServerStream& stream) -> asio::awaitable<void> {
    ServerSocket socket(stream);
    auto [accept_ec] = co_await socket.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return observed->record("");
    beast::flat_buffer buffer;
    auto [read_ec, size] = co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    observed->record(read_ec ? "" : beast::buffers_to_string(buffer.data()).substr(0, 4));
  });
  TransportSettings settings;
  settings.ws_step_timeout = std::chrono::milliseconds(GIVE_UP_MS);  // also bounds the closing handshake
  TransportHarness host(ca_->pem(), settings);
  const std::string url = "wss://" + SERVER_ADDRESS + ":" + std::to_string(server->port()) + "/ws";

  ASSERT_NO_FATAL_FAILURE(blackhole(true));
  auto [channel, handle] = host.channel();
  Outcome connected = host.call("local_ws_connect", json{{"url", url}, {"onEvent", handle}});
  ASSERT_TRUE(connected.ok) << connected.value;
  ASSERT_TRUE(host.call("local_ws_send", json{{"wsId", connected.value}, {"message", "feed " + PADDING}}).ok);
  // Closed while its text and its close frame are held up, the socket gives
  // up when the closing handshake's time runs out.
  ASSERT_TRUE(host.call("local_ws_close", json{{"wsId", connected.value}}).ok);
  for (auto until = std::chrono::steady_clock::now() + GUARD;
       connected_to(server->port()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(connected_to(server->port()));
  ASSERT_NO_FATAL_FAILURE(blackhole(false));

  EXPECT_EQ(observed->wait_for(1), std::vector<std::string>{""});
}

}  // namespace
}  // namespace kestrelvane::local_tls

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "lib/command_dispatcher.hpp"
#include "lib/task_runtime.hpp"
#include "lib/managed_state.hpp"
#include "local_tls/commands.hpp"
#include "local_tls/testing/test_pki.hpp"
#include "local_tls/transport_state.hpp"

namespace kestrelvane::local_tls::testing {

using ServerStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

struct ServerTls {
  CertifiedKey identity;
  int max_version = 0;                  // e.g. TLS1_1_VERSION for an old server
  std::string alpn_choice;              // a protocol the server picks whatever the client offers
};

// A TLS server on loopback that runs `handler` for every connection after the
// TLS handshake, on its own threads.
class TestServer {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(ServerStream&)>;

  TestServer(ServerTls tls, Handler handler, bool ipv6 = false);
  // Listens on `address` instead, e.g. one in a network namespace of the test's own.
  TestServer(ServerTls tls, Handler handler, const boost::asio::ip::address& address);
  ~TestServer();

  unsigned short port() const { return port_; }
  // The server name each connection's client indicated ("" for none), in order.
  std::vector<std::string> server_names();
  int accepted() const { return accepted_.load(); }

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ssl::context ssl_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::atomic<int> accepted_{0};
  std::vector<std::thread> threads_;
};

// A page-side channel that records what the transport pushes.
class RecordingChannel : public EventChannel {
 public:
  void send(json message) override;
  // Waits until at least `count` messages arrived (or `timeout` passed) and returns them all.
  std::vector<json> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the last message is a final one (`end`, `error` or
  // `closed`), or `timeout` passed, and returns them all.
  std::vector<json> wait_for_final(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<json> messages();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
};

// A page that takes messages only when the test lets it: every message is
// recorded at once, but the host learns that the page took it only on
// `take_all`. Until then it counts as in flight.
class HeldChannel : public EventChannel {
 public:
  void send(json message) override;
  void send_tracked(json message, std::function<void()> taken) override;
  // Lets the page take everything it holds.
  void take_all();
  // Takes everything it holds whenever a message arrives, from now on.
  void take_from_now_on();
  std::size_t held();
  // The bytes of all `chunk` messages and the texts of all `text` and `part` messages received so far.
  std::size_t payload_bytes();
  std::vector<json> messages();
  // Waits until `done` holds of the messages and the payload bytes so far (or `timeout` passed).
  std::vector<json> wait_until(const std::function<bool(const std::vector<json>&, std::size_t)>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
  std::vector<std::function<void()>> held_;
  std::size_t payload_bytes_ = 0;
  bool taking_ = false;
};

// The host side: a multi-threaded runtime, the managed transport state and a
// dispatcher with the transport commands, trusting `ca_pem`.
class TransportHarness {
 public:
  explicit TransportHarness(const std::string& ca_pem, TransportSettings settings = {}, unsigned threads = 0);
  ~TransportHarness();

  // Calls a command and waits for its answer.
  Outcome call(const std::string& name, json args, std::chrono::milliseconds timeout = std::chrono::seconds(40));
  // Calls a command and hands back the pending answer. The first
  // `unwritable` answers fail as the host's writer does when memory runs out.
  std::future<Outcome> call_async(const std::string& name, json args, int unwritable = 0);
  // A new page channel and the handle the page would pass under `onEvent`.
  std::pair<std::shared_ptr<RecordingChannel>, json> channel();
  // The handle of any page channel.
  json attach(EventChannelPtr channel);

  LocalTransportState& state() { return *state_; }

 private:
  std::unique_ptr<TaskRuntime> runtime_;
  ManagedState managed_;
  std::shared_ptr<LocalTransportState> state_;
  std::mutex channels_mutex_;
  std::vector<EventChannelPtr> channels_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

// Reads one HTTP request head and body from the client.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names exactly as sent
  std::string body;
};
boost::asio::awaitable<ReceivedRequest> read_request(ServerStream& stream);
boost::asio::awaitable<void> write_raw(ServerStream& stream, std::string bytes);

// A chunked answer that starts some part of its framing and never ends it:
// after the head and `opening`, `filler` is written again and again until the
// client hangs up (or 64 MiB have gone). `body` is what precedes the
// unending part as body data.
struct UnendingPart {
  const char* what;
  std::string opening;
  std::string filler;
  std::string body;
};
std::vector<UnendingPart> unending_parts();
TestServer::Handler unending_answer(UnendingPart part);

json request_args(const std::string& url, const std::string& method = "GET", json headers = json::array(),
                  json body = nullptr, json timeout = nullptr);

// Runs `ip` with `args` (a namespace's links and addresses) to its end; true when it succeeded.
bool ip(const std::vector<std::string>& args);

}  // namespace kestrelvane::local_tls::testing

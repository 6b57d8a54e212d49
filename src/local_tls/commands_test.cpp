// The transport's commands as the page calls them through the dispatcher.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "local_tls/testing/test_pki.hpp"
#include "local_tls/testing/test_support.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// An answer the host cannot write (memory running out as its text is made)
// still settles the page's call, with the rejection of a command that failed:
// a call left open would, for a feed-now, count its request as still being
// sent until the page reloads. Each command answers on another path: from
// its task's strand once the request failed, from the send's strand, or at
// once from the body.
TEST(TransportCommands, AnAnswerThatCannotBeWrittenStillRejectsTheCall) {
  TestCa ca("Transport Commands Test Authority");
  TransportHarness host(ca.pem());
  const json refused_url = "https://8.8.8.8/";
  const std::pair<const char*, json> calls[] = {
      {"local_https_request", {{"req", {{"url", refused_url}, {"method", "GET"}, {"headers", json::array()}}}}},
      {"local_https_stream_start",
       {{"req", {{"url", refused_url}, {"method", "GET"}, {"headers", json::array()}}}, {"onEvent", host.channel().second}}},
      {"local_ws_connect", {{"url", "wss://8.8.8.8/"}, {"onEvent", host.channel().second}}},
      {"local_ws_send", {{"wsId", 99}, {"message", "hello"}}},
      {"local_ws_close", {{"wsId", 99}}},
      {"local_https_stream_stop", {{"streamId", 99}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    std::future<Outcome> answer = host.call_async(name, args, 1);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(40)), std::future_status::ready) << "the call never settled";
    const Outcome outcome = answer.get();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, json(CommandDispatcher::failure_text(name)));
  }
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A page loaded after the one that sent a request asks whether the transport
// still works on it: a plain request counts under its idempotency key from
// when its command takes it until its task has ended, whatever way it ended,
// and its connection with it; by the time its call is answered it counts no
// longer.
TEST(TransportCommands, APlainRequestRunsUnderItsKeyUntilItsCallIsAnswered) {
  TestCa ca("Transport Commands Test Authority");
  TransportHarness host(ca.pem());
  const RunningRequests& running = host.state().running_requests;
  const json headers = json::array({json::array({"Idempotency-Key", "feed-1"})});

  // The controller holds the request until the test lets it go, then
  // answers it, or sends a head the transport cannot read.
  struct Case {
    const char* what;
    std::string reply;
    bool answered;
  };
  const Case cases[] = {
      {"answered", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}", true},
      {"failed", "HTTP/1.1 200 OK\r\nbroken header line\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> arrived;
    std::promise<void> release;
    auto released = release.get_future().share();
    TestServer server(ServerTls{ca.issue({{"localhost"}, {"127.0.0.1"}})},
                      [&](ServerStream& stream) -> asio::awaitable<void> {
                        co_await read_request(stream);
                        arrived.set_value();
                        while (released.wait_for(0s) != std::future_status::ready) co_await sleep_for(20ms);
                        co_await write_raw(stream, c.reply);
                      });
    // The longest time-out: only the controller ends the request.
    std::future<Outcome> answer = host.call_async(
        "local_https_request",
        request_args("https://127.0.0.1:" + std::to_string(server.port()) + "/", "POST", headers, "{}", 120'000));
    ASSERT_EQ(arrived.get_future().wait_for(40s), std::future_status::ready);
    EXPECT_TRUE(running.running("feed-1"));
    EXPECT_FALSE(running.running("feed-2"));
    release.set_value();
    ASSERT_EQ(answer.wait_for(40s), std::future_status::ready);
    const Outcome outcome = answer.get();
    EXPECT_EQ(outcome.ok, c.answered) << outcome.value.dump();
    EXPECT_FALSE(running.running("feed-1"));
  }

  // A request the transport gives up on, and one refused before it leaves.
  std::promise<void> release;
  auto released = release.get_future().share();
  TestServer silent(ServerTls{ca.issue({{"localhost"}, {"127.0.0.1"}})},
                    [released](ServerStream& stream) -> asio::awaitable<void> {
                      co_await read_request(stream);
                      while (released.wait_for(0s) != std::future_status::ready) co_await sleep_for(20ms);
                    });
  const Outcome timed_out = host.call(
      "local_https_request",
      request_args("https://127.0.0.1:" + std::to_string(silent.port()) + "/", "POST", headers, "{}", 250));
  EXPECT_EQ(timed_out.value.value("code", ""), "TIMEOUT") << timed_out.value.dump();
  EXPECT_FALSE(running.running("feed-1"));
  const Outcome refused = host.call("local_https_request", request_args("https://8.8.8.8/", "POST", headers, "{}"));
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(running.running("feed-1"));
  release.set_value();
}

}  // namespace
}  // namespace kestrelvane::local_tls

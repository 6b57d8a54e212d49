/*
 * Runs the WebSocket commands end to end against a TLS server on the loopback address. A coroutine
 * given by the test plays the controller, and a channel that records or holds back events plays
 * the page. The server runs beside the test body, so the two meet through promises, futures and
 * waits on the channel. The tests check the order of events, how a socket ends, and how a slow
 * page or a slow controller holds back the other side.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lib/page_origin.hpp"
#include "local_tls/page_window.hpp"
#include "local_tls/testing/test_support.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using ServerSocket = websocket::stream<ServerStream&>;

// Suspends only the calling coroutine, not the thread that runs it. With as_tuple a cancelled
// timer ends the wait instead of throwing.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

const json OPEN = json::parse(R"({"event":"open"})");
// The JSON library reads a brace list of pairs that each start with a string as an object, so
// "data" becomes {"code": 1000, "reason": ""} and not an array.
json closed(int code, const std::string& reason) {
  return json{{"event", "closed"}, {"data", {{"code", code}, {"reason", reason}}}};
}
// The double braces matter: with a single pair, {"message", message} would become an array of two
// strings.
json text(const std::string& message) { return json{{"event", "text"}, {"data", {{"message", message}}}}; }

// gtest builds a new fixture for each test, so each starts with its own harness and its own id
// counter; that is why tests can expect the first socket to be 1. The certificate authority alone
// is shared by the suite.
class WebSocketSession : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, which the host_ member needs: its initializer
  // already reads the authority's certificate.
  static void SetUpTestSuite() { ca_ = new TestCa("KestrelVane Test Controller CA"); }
  static void TearDownTestSuite() { delete ca_; }

  // A step without an answer fails after half a second, well before the silent server in
  // UpgradeRefusals ends its sleep of 3 s.
  static TransportSettings short_steps() {
    TransportSettings settings;
    settings.ws_step_timeout = 500ms;
    return settings;
  }

  // A socket server: accepts the upgrade (recording its request) and runs `body`.
  std::unique_ptr<TestServer> serve(std::function<asio::awaitable<void>(ServerSocket&)> body) {
    return std::make_unique<TestServer>(ServerTls{ca_->issue({{"localhost"}, {"127.0.0.1"}})},
                                        [this, body](ServerStream& stream) -> asio::awaitable<void> {
                                          // The socket only refers to the TLS stream, so a body
                                          // can also write raw bytes through next_layer().
                                          ServerSocket ws(stream);
                                          beast::flat_buffer buffer;
                                          websocket::request_type request;
                                          // The request is read here and then handed to
                                          // async_accept, which would otherwise read it itself and
                                          // leave no chance to record it. The client sends no
                                          // frames until it has the answer, so no frame bytes are
                                          // left behind in this buffer.
                                          co_await beast::http::async_read(stream, buffer, request, asio::use_awaitable);
                                          {
                                            // The lock covers just the copy and is released before
                                            // the next co_await, as a coroutine may resume on
                                            // another thread than the one that locked the mutex.
                                            std::lock_guard lock(mutex_);
                                            upgrade_ = request;
                                          }
                                          co_await ws.async_accept(request, asio::use_awaitable);
                                          co_await body(ws);
                                        });
  }
  // Gives the handler the bare TLS stream, for answers that a proper WebSocket server would not
  // send.
  std::unique_ptr<TestServer> raw(TestServer::Handler handler) {
    return std::make_unique<TestServer>(ServerTls{ca_->issue({{"localhost"}, {"127.0.0.1"}})}, std::move(handler));
  }
  json connect_args(const TestServer& server, const json& handle, const std::string& path = "/ws/v1/events?ticket=t1") {
    return json{{"url", "wss://127.0.0.1:" + std::to_string(server.port()) + path}, {"onEvent", handle}};
  }
  // Returns everything received, not just the first count messages, so comparing with a full list
  // also catches surplus ones.
  std::vector<json> wait_settled(RecordingChannel& channel, std::size_t count) {
    channel.wait_for(count, 5s);
    std::this_thread::sleep_for(150ms);  // anything extra would show up now
    return channel.messages();
  }

  static TestCa* ca_;
  TransportHarness host_{ca_->pem(), short_steps()};
  // Guards upgrade_, which the server's coroutine writes and the test body reads.
  std::mutex mutex_;
  websocket::request_type upgrade_;
};
TestCa* WebSocketSession::ca_ = nullptr;

TEST_F(WebSocketSession, TextBothWaysPingsBinaryAndCloseCode) {
  std::promise<void> pong_matched;
  auto server = serve([&](ServerSocket& ws) -> asio::awaitable<void> {
    // Beast calls this from within a read, for pings and close frames as well as pongs. Kind and
    // payload are both checked because a second set_value on the promise would throw.
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong && payload == "payload") pong_matched.set_value();
    });
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    std::string got = beast::buffers_to_string(buffer.data());
    ws.text(true);
    co_await ws.async_write(asio::buffer("echo:" + got), asio::use_awaitable);
    // The type set here applies to later writes too, until it is changed. The page must not
    // receive this message.
    ws.binary(true);
    co_await ws.async_write(asio::buffer(std::string("\x01\x02")), asio::use_awaitable);
    co_await ws.async_ping("payload", asio::use_awaitable);
    // A read appends to the buffer, so without the clear the next text would come out as
    // "helloagain".
    buffer.clear();
    // Back to text after the binary message; otherwise the second reply would go out as binary and
    // the client would drop it.
    ws.text(true);
    // The pong comes back while the server reads the client's next text.
    co_await ws.async_read(buffer, asio::use_awaitable);
    co_await ws.async_write(asio::buffer("second:" + beast::buffers_to_string(buffer.data())), asio::use_awaitable);
    // Codes from 4000 to 4999 are free for applications, so this one must reach the page
    // unchanged, along with its reason.
    co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(4001), "bye"), asio::as_tuple(asio::use_awaitable));
  });
  auto [channel, handle] = host_.channel();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, handle));
  ASSERT_TRUE(connected.ok) << connected.value.dump();
  EXPECT_EQ(connected.value, 1);
  EXPECT_TRUE(host_.call("local_ws_send", json{{"wsId", 1}, {"message", "hello"}}).ok);
  // Two messages are the open event and the echo.
  channel->wait_for(2);
  // The client answers the ping by itself, before the page's next text.
  auto pong = pong_matched.get_future();
  // Waiting here, before "again" is sent, shows that the pong needs no text from the page to set
  // it off.
  ASSERT_EQ(pong.wait_for(20s), std::future_status::ready) << "no pong with the ping's payload";
  EXPECT_TRUE(host_.call("local_ws_send", json{{"wsId", 1}, {"message", "again"}}).ok);
  auto messages = wait_settled(*channel, 4);
  // The binary message and the ping leave no trace between the two texts.
  EXPECT_EQ(messages, (std::vector<json>{OPEN, text("echo:hello"), text("second:again"), closed(4001, "bye")}));

  // The upgrade request carries exactly the six headers.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(upgrade_.target(), "/ws/v1/events?ticket=t1");
  EXPECT_EQ(upgrade_[beast::http::field::host], "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(upgrade_[beast::http::field::origin], PAGE_ORIGIN);
  EXPECT_EQ(upgrade_[beast::http::field::sec_websocket_version], "13");
  // The key is 16 random bytes in base64, which take 24 characters with padding.
  EXPECT_EQ(upgrade_[beast::http::field::sec_websocket_key].size(), 24u);
  // Host, Upgrade, Connection, the key, the version and the origin make six. A User-Agent, which
  // connect_websocket removes from the request, would be a seventh.
  EXPECT_EQ(std::distance(upgrade_.begin(), upgrade_.end()), 6);

  // The controller closed it: sends are refused, the entry stays until closed.
  EXPECT_EQ(host_.call("local_ws_send", json{{"wsId", 1}, {"message", "late"}}).value, texts::WS_CLOSED);
  EXPECT_TRUE(host_.state().socket_queue(1));
  EXPECT_EQ(host_.call("local_ws_close", json{{"wsId", 1}}).value, nullptr);
  EXPECT_FALSE(host_.state().socket_queue(1));
}

TEST_F(WebSocketSession, CloseFrameWithoutStatusIsNormal) {
  auto server = serve([](ServerSocket& ws) -> asio::awaitable<void> {
    // An empty close reason sends a frame without a code. read_loop reports that as 1000 with an
    // empty reason.
    co_await ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
  });
  auto [channel, handle] = host_.channel();
  ASSERT_TRUE(host_.call("local_ws_connect", connect_args(*server, handle)).ok);
  EXPECT_EQ(wait_settled(*channel, 2), (std::vector<json>{OPEN, closed(1000, "")}));
}

TEST_F(WebSocketSession, BrokenConnectionIsInterruptedThenAbnormal) {
  auto server = serve([](ServerSocket& ws) -> asio::awaitable<void> {
    // The pause gives the client time to finish connecting, so that the break hits an open socket
    // and not the handshake.
    co_await sleep_for(50ms);
    // Closes the TCP socket beneath TLS and WebSocket, so no close frame goes out and the client's
    // read ends in an error.
    beast::get_lowest_layer(ws).close();
  });
  auto [channel, handle] = host_.channel();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, handle));
  ASSERT_TRUE(connected.ok);
  auto messages = wait_settled(*channel, 3);
  EXPECT_EQ(messages, (std::vector<json>{OPEN,
                                         json{{"event", "error"},
                                              {"data", to_json(transport_error("NETWORK", texts::WS_INTERRUPTED))}},
                                         closed(1006, "Abnormal closure")}));
}

TEST_F(WebSocketSession, CloseCommandSendsACloseFrameWithoutStatusAndNoMessage) {
  std::promise<int> close_code;
  auto server = serve([&](ServerSocket& ws) -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    // Zero is a close frame without a code, and -1 stands for any other end of the read, so a lost
    // connection cannot pass for a clean close.
    close_code.set_value(ec == websocket::error::closed ? static_cast<int>(ws.reason().code) : -1);
  });
  auto [channel, handle] = host_.channel();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, handle));
  ASSERT_TRUE(connected.ok);
  json id = connected.value;
  EXPECT_EQ(host_.call("local_ws_close", json{{"wsId", id}}).value, nullptr);
  auto future = close_code.get_future();
  // The command only removes the entry; the pump sends the frame afterwards, so its arrival has to
  // be waited for.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 0);  // no status code
  // A page that closes its own socket gets no closed event, because close_socket ends the session
  // without sending one.
  EXPECT_EQ(wait_settled(*channel, 1), std::vector<json>{OPEN});
  // Closing an id that is already gone is no error.
  EXPECT_EQ(host_.call("local_ws_close", json{{"wsId", id}}).value, nullptr);
  EXPECT_EQ(host_.call("local_ws_send", json{{"wsId", id}, {"message", "x"}}).value, texts::WS_CLOSED);
  EXPECT_EQ(host_.call("local_ws_send", json{{"wsId", 4242}, {"message", "x"}}).value, texts::WS_CLOSED);
  // A negative number cannot be a socket id, and its answer must differ from the one for an
  // unknown id.
  EXPECT_FALSE(host_.call("local_ws_send", json{{"wsId", -1}, {"message", "x"}}).value == texts::WS_CLOSED);
}

TEST_F(WebSocketSession, UpgradeRefusals) {
  struct Case {
    const char* answer;
    LocalTransportError expected;
  };
  // 401 and 403 both mean a rejected ticket, while other statuses are named in the message, even
  // 200, since only 101 upgrades. A 101 with a wrong accept value is no declined upgrade, so it
  // falls through to the general message.
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\ncontent-length: 0\r\n\r\n", transport_error("UNAUTHORIZED", texts::WS_TICKET_REJECTED)},
      {"HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n", transport_error("UNAUTHORIZED", texts::WS_TICKET_REJECTED)},
      {"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n",
       transport_error("NETWORK", "WebSocket upgrade failed with HTTP 404")},
      {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", transport_error("NETWORK", "WebSocket upgrade failed with HTTP 200")},
      {"HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\nsec-websocket-accept: nope\r\n\r\n",
       transport_error("NETWORK", texts::UNREACHABLE)},
  };
  for (const Case& c : cases) {
    std::string answer = c.answer;
    auto server = raw([answer](ServerStream& stream) -> asio::awaitable<void> {
      co_await read_request(stream);
      co_await write_raw(stream, answer);
      // Keeps the connection up long enough for the client to read the answer before it goes away.
      co_await sleep_for(200ms);
    });
    auto [channel, handle] = host_.channel();
    EXPECT_EQ(host_.call("local_ws_connect", connect_args(*server, handle)).value, to_json(c.expected)) << c.answer;
    // The open event comes from the pump, which starts only after a successful upgrade, so a
    // refused page hears nothing.
    EXPECT_TRUE(channel->messages().empty());
  }
  // A silent upgrade times out on its own step.
  auto silent = raw([](ServerStream&) -> asio::awaitable<void> { co_await sleep_for(3s); });
  auto [channel, handle] = host_.channel();
  EXPECT_EQ(host_.call("local_ws_connect", connect_args(*silent, handle)).value,
            to_json(transport_error("TIMEOUT", texts::TIMED_OUT)));
  EXPECT_EQ(host_.call("local_ws_connect", json{{"url", "https://127.0.0.1/"}, {"onEvent", handle}}).value,
            to_json(transport_error("INVALID_URL", texts::URL_SCHEME)));
  // Five table cases, the silent server and the https URL make seven. The last counts too because
  // the id is taken before the URL is checked.
  EXPECT_EQ(host_.state().next_id.load(), 7u);  // every connect that ran its body took an id
  for (std::uint64_t id = 1; id <= 7; ++id) EXPECT_FALSE(host_.state().socket_queue(id)) << id;
}

// The frames are built with explicit lengths because the second contains zero bytes, at which a
// plain C string would end.
TEST_F(WebSocketSession, HostileFramesEndTheSocket) {
  // A text frame that is not UTF-8, and a frame announcing a terabyte.
  for (std::string frame : {std::string("\x81\x02\xff\xfe", 4),
                            std::string("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10) + std::string(1000, 'x')}) {
    auto server = serve([frame](ServerSocket& ws) -> asio::awaitable<void> {
      // Written to the TLS stream below the WebSocket, which would otherwise wrap the bytes in a
      // valid frame of its own.
      co_await asio::async_write(ws.next_layer(), asio::buffer(frame), asio::use_awaitable);
      // The server stays connected for a while, so the failure comes from the client rejecting the
      // frame and not from a lost connection.
      co_await sleep_for(500ms);
    });
    auto [channel, handle] = host_.channel();
    ASSERT_TRUE(host_.call("local_ws_connect", connect_args(*server, handle)).ok);
    auto messages = wait_settled(*channel, 3);
    // Stops here when events are missing, as the next lines index into the list.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["data"]["message"], texts::WS_INTERRUPTED);
    EXPECT_EQ(messages[2], closed(1006, "Abnormal closure"));
  }
}

// A controller that sends messages as fast as the socket takes them, to a
// page that takes nothing until the test lets it: the pump hands on one
// window's worth and then reads no more; once the page takes, every message
// follows in order. Outgoing texts and the close command still get through
// while the pump waits for the page.
TEST_F(WebSocketSession, APageThatTakesNothingHoldsThePumpAtItsWindow) {
  constexpr int COUNT = 256;
  constexpr std::size_t SIZE = 32 * 1024;  // 8 MiB in all
  std::promise<std::string> heard;
  auto server = serve([&](ServerSocket& ws) -> asio::awaitable<void> {
    ws.text(true);
    for (int i = 0; i < COUNT; ++i) {
      // The prefix takes two to four characters, so prefix and filler stay below SIZE and the
      // resize only pads. Message 7 has 2 + 32760 characters and gains six; each ends up at
      // exactly SIZE and can be told by its number.
      std::string message = std::to_string(i) + ":" + std::string(SIZE - 8, 'w');
      message.resize(SIZE, 'w');
      co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
    }
    beast::flat_buffer buffer;
    // The server reads nothing until its flood is over, so the text sent by the page is heard only
    // after all messages are written.
    co_await ws.async_read(buffer, asio::use_awaitable);
    heard.set_value(beast::buffers_to_string(buffer.data()));
    co_await ws.async_close(websocket::close_reason(websocket::close_code::normal), asio::as_tuple(asio::use_awaitable));
  });
  auto channel = std::make_shared<HeldChannel>();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, host_.attach(channel)));
  ASSERT_TRUE(connected.ok);
  channel->wait_until([](const auto&, std::size_t bytes) { return bytes >= PAGE_WINDOW_BYTES; });
  std::this_thread::sleep_for(500ms);  // time enough to run past the window if the pump did not wait
  EXPECT_GE(channel->payload_bytes(), PAGE_WINDOW_BYTES);
  // The pump looks for room before it reads, not after, so the last message may exceed the window
  // by up to its own size.
  EXPECT_LE(channel->payload_bytes(), PAGE_WINDOW_BYTES + SIZE);

  channel->take_from_now_on();
  // One open event plus 256 texts makes 257 messages.
  auto messages = channel->wait_until([&](const auto& all, std::size_t) { return all.size() >= 1 + COUNT; }, 60s);
  ASSERT_EQ(messages.size(), 1u + COUNT);
  EXPECT_EQ(messages[0], OPEN);
  for (int i = 0; i < COUNT; ++i) {
    // Takes a reference into the JSON value, which saves copying 32 KiB per message.
    const std::string& got = messages[1 + i]["data"]["message"].get_ref<const std::string&>();
    ASSERT_EQ(got.size(), SIZE);
    ASSERT_TRUE(got.starts_with(std::to_string(i) + ":")) << i;
  }
  EXPECT_TRUE(host_.call("local_ws_send", json{{"wsId", connected.value}, {"message", "all taken"}}).ok);
  auto said = heard.get_future();
  ASSERT_EQ(said.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(said.get(), "all taken");
  // The closed event is number 258, after the open event and the texts.
  messages = channel->wait_until([&](const auto& all, std::size_t) { return all.size() >= 2 + COUNT; });
  EXPECT_EQ(messages.back(), closed(1000, ""));
}

TEST_F(WebSocketSession, ALargeTextReachesThePageInPartsEachTakenBeforeTheNext) {
  // Characters of one to four bytes, so that the cuts fall inside some of them.
  const std::string pattern = "a\u00e9\u20ac\U0001d11e";
  // The four characters take 1 + 2 + 3 + 4 = 10 bytes. The text grows past three full parts, so it
  // needs at least four pieces.
  std::string large;
  while (large.size() < 3 * PAGE_PART_BYTES + 12345) large += pattern;
  auto server = serve([&](ServerSocket& ws) -> asio::awaitable<void> {
    ws.text(true);
    co_await ws.async_write(asio::buffer(large), asio::use_awaitable);
    co_await ws.async_write(asio::buffer(std::string("after")), asio::use_awaitable);
    beast::flat_buffer buffer;
    // Keeps the server, and with it the connection, alive until the client goes; as_tuple turns
    // that end into a value instead of an exception.
    co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  });
  auto channel = std::make_shared<HeldChannel>();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, host_.attach(channel)));
  ASSERT_TRUE(connected.ok);
  // Two messages are the open event and the first part. Nothing more may follow while that part is
  // untaken.
  channel->wait_until([](const auto& all, std::size_t) { return all.size() >= 2; });
  std::this_thread::sleep_for(300ms);  // time enough to send the next part if the pump did not wait
  auto held = channel->messages();
  ASSERT_EQ(held.size(), 2u) << "a part went before the page took the one before it";
  EXPECT_EQ(held[1]["event"], "part");

  channel->take_from_now_on();
  // "after" was written last, so its arrival means that all pieces of the large text are in. The
  // check for an empty list guards back().
  auto messages = channel->wait_until([](const auto& all, std::size_t) {
    return !all.empty() && all.back()["event"] == "text" && all.back()["data"]["message"] == "after";
  });
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(), OPEN);
  EXPECT_EQ(messages.back(), text("after"));
  std::string joined;
  // Skips the open event in front and "after" at the end. With six messages i runs from 1 to 4,
  // and 4 is the last piece, the only one marked "text".
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    const bool last = i + 2 == messages.size();
    EXPECT_EQ(messages[i]["event"], last ? "text" : "part") << i;
    const std::string& piece = messages[i]["data"]["message"].get_ref<const std::string&>();
    EXPECT_LE(piece.size(), PAGE_PART_BYTES) << i;
    EXPECT_FALSE(piece.empty()) << i;
    joined += piece;
  }
  // The lengths are compared on their own so that a failure shows how many bytes are missing or
  // extra. The contents are compared with == below, which avoids printing both long texts.
  EXPECT_EQ(joined.size(), large.size());
  EXPECT_TRUE(joined == large) << "the parts do not join to the text the controller sent";
}

TEST_F(WebSocketSession, CloseReachesAPumpThatWaitsForThePage) {
  std::promise<int> close_code;
  auto server = serve([&](ServerSocket& ws) -> asio::awaitable<void> {
    ws.text(true);
    const std::string message(64 * 1024, 'c');
    // Keeps writing until the client's window fills; its reads then pause,
    // so the close frame arrives behind whatever is still unread.
    for (int i = 0; i < 64; ++i) {
      // Errors come back as values, so a connection that ends during the flood leaves the loop and
      // the result is still reported below.
      auto [ec, n] = co_await ws.async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
    }
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    close_code.set_value(ec == websocket::error::closed ? static_cast<int>(ws.reason().code) : -1);
  });
  auto channel = std::make_shared<HeldChannel>();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, host_.attach(channel)));
  ASSERT_TRUE(connected.ok);
  channel->wait_until([](const auto&, std::size_t bytes) { return bytes >= PAGE_WINDOW_BYTES; });
  // Taken before the close, as the baseline for the last check.
  const std::size_t sent = channel->messages().size();
  EXPECT_EQ(host_.call("local_ws_close", json{{"wsId", connected.value}}).value, nullptr);
  auto code = close_code.get_future();
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready) << "the close did not reach the controller";
  EXPECT_EQ(code.get(), 0);
  // The page takes everything only after the close. The waiting reader must see that the session
  // is closing and hand on nothing more, not even a closed event.
  channel->take_all();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(channel->messages().size(), sent);
}

TEST_F(WebSocketSession, SendsWaitWhenSixtyFourAreQueuedAndRejectOnceThePumpEnds) {
  std::promise<void> release;
  // The handler is stored in a std::function, which needs a copyable callable, and a plain future
  // cannot be copied.
  auto released = release.get_future().share();
  auto server = serve([released](ServerSocket&) -> asio::awaitable<void> {
    // Never reads: the client's writes stall once the socket buffers are full.
    while (released.wait_for(0s) != std::future_status::ready) co_await sleep_for(20ms);
  });
  auto [channel, handle] = host_.channel();
  Outcome connected = host_.call("local_ws_connect", connect_args(*server, handle));
  ASSERT_TRUE(connected.ok);
  const std::string big(256 * 1024, 'm');
  // 160 messages of 256 KiB, 40 MiB in all: far more than the socket
  // buffers of a loopback connection hold, so once they are full the pump's
  // write stalls and only the queue takes more.
  std::vector<std::future<Outcome>> sends;
  // The calls run asynchronously because a send that finds the queue full does not return until
  // there is room or the pump ends. A plain call would block the test at that point.
  for (int i = 0; i < 160; ++i)
    sends.push_back(host_.call_async("local_ws_send", json{{"wsId", connected.value}, {"message", big}}));
  // The queue takes 64 beyond what the pump is writing: wait until that many
  // are in, however long the machine takes. Send calls are spread over the
  // runtime's loops, so any 64 of them may be the first in.
  auto answered = [&] {
    // A wait of zero only asks whether the answer is there; the future keeps it for the loop
    // below.
    return std::count_if(sends.begin(), sends.end(),
                         [](auto& s) { return s.wait_for(0s) == std::future_status::ready; });
  };
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (answered() < 64 && std::chrono::steady_clock::now() < give_up) {
    // Fewer than 64 of 160 were answered a moment ago, so there is one left to wait on. The short
    // wait paces the loop and ends early if that answer arrives.
    auto waiting = std::find_if(sends.begin(), sends.end(),
                                [](auto& s) { return s.wait_for(0s) != std::future_status::ready; });
    waiting->wait_for(10ms);
  }
  // More than 64 may be in, since the pump also moves messages on into the socket buffers.
  ASSERT_GE(answered(), 64);
  int accepted = 0;
  for (auto& s : sends) {
    if (s.wait_for(0s) != std::future_status::ready) continue;
    Outcome outcome = s.get();
    // While the socket is open, a send may wait but must not fail, so an answer that came before
    // the release has to be a success.
    ASSERT_TRUE(outcome.ok) << "refused while the socket was open: " << outcome.value.dump();
    ++accepted;
  }
  // Comes after the first round of answers is collected; released earlier, refusals could turn up
  // in that round.
  release.set_value();  // the server goes away; the pump ends
  int rejected = 0;
  for (auto& s : sends) {
    // get() left the futures of the first loop invalid, so this skips the sends already counted.
    if (!s.valid()) continue;
    ASSERT_EQ(s.wait_for(60s), std::future_status::ready) << "a waiting send was never answered";
    Outcome outcome = s.get();
    // A send can still have found room between the two loops, so success is allowed here and the
    // exact split is left open.
    if (outcome.ok) {
      ++accepted;
    } else {
      EXPECT_EQ(outcome.value, texts::WS_CLOSED);
      ++rejected;
    }
  }
  // Those still waiting for room when the pump ended were refused, neither
  // failed early nor dropped.
  EXPECT_GE(accepted, 64);
  EXPECT_GT(rejected, 0) << accepted << " accepted, " << channel->messages().size() << " messages, last "
                         << (channel->messages().empty() ? "" : channel->messages().back().dump());
  // Each send is answered exactly once, either way.
  EXPECT_EQ(accepted + rejected, 160);
}

}  // namespace
}  // namespace kestrelvane::local_tls

namespace kestrelvane::local_tls {
namespace {

TEST_F(WebSocketSession, StreamsAndSocketsShareOneIdCounter) {
  auto socket_server = serve([](ServerSocket& ws) -> asio::awaitable<void> {
    // The read holds the socket open until the client ends it, so both sockets are still connected
    // during the checks.
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  });
  auto stream_server = raw([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
  });
  auto [channel, handle] = host_.channel();
  EXPECT_EQ(host_.call("local_ws_connect", connect_args(*socket_server, handle)).value, 1);
  json start = request_args("https://127.0.0.1:" + std::to_string(stream_server->port()) + "/");
  start["onEvent"] = handle;
  // The stream gets 2, between the two sockets, which shows that both kinds draw from one counter.
  EXPECT_EQ(host_.call("local_https_stream_start", start).value["streamId"], 2);
  EXPECT_EQ(host_.call("local_ws_connect", connect_args(*socket_server, handle)).value, 3);
  // Closing a socket id does not touch the stream of another id.
  EXPECT_EQ(host_.call("local_ws_close", json{{"wsId", 2}}).value, nullptr);
  EXPECT_TRUE(host_.state().socket_queue(1));
  EXPECT_TRUE(host_.state().socket_queue(3));
  // A true result shows that the stream's entry was still there after the close command for the
  // same number.
  EXPECT_TRUE(host_.state().remove_stream(2));
}

}  // namespace
}  // namespace kestrelvane::local_tls

/*
 * Runs the stream commands against a TLS server on the loopback address whose handler coroutine
 * plays the controller. A test scripts what that handler writes, when it pauses and how it ends,
 * starts the stream through the host from the test thread, and then reads the events the pump
 * pushed to a channel. Tests of a slow page use a channel that holds back the page's
 * acknowledgements until told otherwise, which fills the pump's window. Fixed sleeps before a
 * final count give a surplus event time to show up.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/write.hpp>

#include "local_tls/https_stream.hpp"
#include "local_tls/page_window.hpp"
#include "local_tls/records.hpp"
#include "local_tls/testing/test_support.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Joins the payloads of the chunk events in order and skips the end and error events, so a test
// can compare the body however it was split into frames. Each message is a base64 text of its own,
// so the bit state starts afresh for each one.
std::string decode_chunks(const std::vector<json>& messages) {
  std::string all;
  for (const json& m : messages) {
    if (m["event"] != "chunk") continue;
    std::string b64 = m["data"]["bytesBase64"];
    // Minimal decoder for the test's own check.
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Six bits enter per character and a byte leaves once eight are pending. For "YWJj", Y (24)
    // and W (22) make 12 bits; the upper 8 are 97, an 'a', and 4 stay for the next character.
    unsigned buffer = 0;
    int bits = 0;
    for (char c : b64) {
      // Padding ends the text and the bits left over are dropped: "YQ==" gives 'a' and leaves 4
      // bits unused.
      if (c == '=') break;
      buffer = (buffer << 6) | static_cast<unsigned>(ALPHABET.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        // Bytes already emitted stay in the upper part of the buffer, so the mask is needed to cut
        // them off. They shift out in time, as unsigned arithmetic wraps.
        all += static_cast<char>((buffer >> bits) & 0xFF);
      }
    }
  }
  return all;
}

// The certificate authority is made once for the suite, while host_ is built anew for each test,
// so stream ids can be expected to start at 1. Building host_ reads ca_, which works because
// GoogleTest runs SetUpTestSuite before it constructs the first fixture.
class HttpsStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa("KestrelVane Test Controller CA"); }
  static void TearDownTestSuite() { delete ca_; }

  static TransportSettings short_stall() {
    TransportSettings settings;
    // Well above the 150 ms gaps of the regular stream and well below the 800 ms for which a page
    // is held, so both tests fall clearly on one side of it.
    settings.stream_stall_timeout = 400ms;
    return settings;
  }
  std::unique_ptr<TestServer> serve(TestServer::Handler handler) {
    return std::make_unique<TestServer>(ServerTls{ca_->issue({{"localhost"}, {"127.0.0.1"}})}, std::move(handler));
  }
  json start_args(const TestServer& server, const json& handle, const std::string& path = "/camera") {
    json args = request_args("https://127.0.0.1:" + std::to_string(server.port()) + path, "GET",
                             json::parse(R"([["accept","multipart/x-mixed-replace"]])"));
    args["onEvent"] = handle;
    return args;
  }

  static TestCa* ca_;
  TransportHarness host_{ca_->pem(), short_stall()};
};
TestCa* HttpsStream::ca_ = nullptr;

// A 404 is no refusal: the caller gets its head as the answer and its body through the channel
// like that of a 200.
TEST_F(HttpsStream, ChunksInOrderThenEnd) {
  auto server = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 404 Not Found\r\ntransfer-encoding: chunked\r\nx-a: 1\r\n\r\n");
    for (std::string part : {"first ", "second ", "third"}) {
      // The pause keeps the parts from being read together as one frame, which the message count
      // below relies on.
      co_await sleep_for(30ms);
      std::ostringstream size;
      // Chunk sizes are written in hex; "first " has 6 bytes and goes out as 6, CRLF, the text,
      // CRLF.
      size << std::hex << part.size();
      co_await write_raw(stream, size.str() + "\r\n" + part + "\r\n");
    }
    co_await write_raw(stream, "0\r\n\r\n");
  });
  auto [channel, handle] = host_.channel();
  Outcome outcome = host_.call("local_https_stream_start", start_args(*server, handle));
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value["streamId"], 1);
  EXPECT_EQ(outcome.value["response"]["status"], 404);
  EXPECT_EQ(outcome.value["response"]["statusText"], "Not Found");
  // The answer carries the head alone; body bytes travel as chunk events.
  EXPECT_EQ(outcome.value["response"]["bodyBase64"], "");
  EXPECT_EQ(outcome.value["response"]["headers"], json::parse(R"([["transfer-encoding","chunked"],["x-a","1"]])"));

  std::vector<json> messages = channel->wait_for_final();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), json::parse(R"({"event":"end"})"));
  EXPECT_EQ(decode_chunks(messages), "first second third");
  EXPECT_GE(messages.size(), 4u);  // one chunk per frame; the server flushed three
  // Kept until stopped: the stop finds the entry, once.
  EXPECT_TRUE(host_.state().remove_stream(1));
  EXPECT_FALSE(host_.state().remove_stream(1));
  // The command ignores whether an entry was found, so stopping a stream that is already gone
  // still succeeds.
  EXPECT_TRUE(host_.call("local_https_stream_stop", json{{"streamId", 1}}).ok);
}

TEST_F(HttpsStream, EmptyBodyGivesOnlyEnd) {
  auto server = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
  });
  auto [channel, handle] = host_.channel();
  ASSERT_TRUE(host_.call("local_https_stream_start", start_args(*server, handle)).ok);
  channel->wait_for(1);
  // wait_for returns at the first message; the pause would let an empty chunk or a second end
  // event appear.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(channel->messages(), std::vector<json>{json::parse(R"({"event":"end"})")});
}

TEST_F(HttpsStream, SilenceIsAStall) {
  auto server = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    // Announces 100 bytes and sends 5, so the body is incomplete and the pump goes back to waiting
    // for a frame.
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nframe");
    // Holding the connection open far beyond the 400 ms stall time makes the watcher end the read
    // before a disconnect could.
    co_await sleep_for(5s);
  });
  auto [channel, handle] = host_.channel();
  Outcome outcome = host_.call("local_https_stream_start", start_args(*server, handle));
  ASSERT_TRUE(outcome.ok);
  auto messages = channel->wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(decode_chunks(messages), "frame");
  EXPECT_EQ(messages[1], json({{"event", "error"}, {"data", to_json(transport_error("TIMEOUT", texts::STREAM_STALLED))}}));
  // A stalled stream keeps its entry until it is stopped. By then the pump has finished, so the
  // stop adds no event.
  EXPECT_TRUE(host_.call("local_https_stream_stop", json{{"streamId", outcome.value["streamId"]}}).ok);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(channel->messages().size(), 2u);
}

// Also covers the watcher's habit of not re-arming for every frame. It first fires at about 400
// ms, finds a wait that began at about 300 ms and sleeps on until 700 ms.
TEST_F(HttpsStream, RegularFramesNeverStallHoweverLongTheStreamRuns) {
  auto server = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    for (int i = 0; i < 8; ++i) {  // 8 x 150 ms: three times the stall time in all, never 400 ms at once
      co_await sleep_for(150ms);
      co_await write_raw(stream, "1\r\nx\r\n");
    }
    co_await write_raw(stream, "0\r\n\r\n");
  });
  auto [channel, handle] = host_.channel();
  ASSERT_TRUE(host_.call("local_https_stream_start", start_args(*server, handle)).ok);
  // Eight chunks and the end event. The script alone takes 1.2 s, hence the longer limit.
  auto messages = channel->wait_for(9, 5s);
  ASSERT_EQ(messages.size(), 9u);
  EXPECT_EQ(decode_chunks(messages), "xxxxxxxx");
  EXPECT_EQ(messages.back(), json::parse(R"({"event":"end"})"));
}

TEST_F(HttpsStream, BrokenBodyIsADisconnect) {
  auto server = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nabc");
    // Lets "abc" reach the page as a chunk of its own before the connection breaks, yet is too
    // short to count as a stall.
    co_await sleep_for(50ms);
    // Closes the socket under the TLS layer with 97 of the 100 announced bytes outstanding, so the
    // read fails instead of reaching an end.
    boost::beast::get_lowest_layer(stream).close();
  });
  auto [channel, handle] = host_.channel();
  ASSERT_TRUE(host_.call("local_https_stream_start", start_args(*server, handle)).ok);
  auto messages = channel->wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1],
            json({{"event", "error"}, {"data", to_json(transport_error("NETWORK", texts::STREAM_DISCONNECTED))}}));
}

TEST_F(HttpsStream, UnendingChunkLinesAndTrailersAreADisconnect) {
  // The usual stall time, far beyond the flood: the stream must fail on
  // size, not time.
  TransportHarness host(ca_->pem());
  for (const UnendingPart& part : unending_parts()) {
    auto server = serve(unending_answer(part));
    auto [channel, handle] = host.channel();
    ASSERT_TRUE(host.call("local_https_stream_start", start_args(*server, handle)).ok) << part.what;
    // A part that delivers some body first gives a chunk and then the error; one without a body
    // gives the error alone.
    auto messages = channel->wait_for(part.body.empty() ? 1 : 2);
    ASSERT_FALSE(messages.empty()) << part.what;
    EXPECT_EQ(decode_chunks(messages), part.body) << part.what;
    EXPECT_EQ(messages.back(),
              json({{"event", "error"}, {"data", to_json(transport_error("NETWORK", texts::STREAM_DISCONNECTED))}}))
        << part.what;
  }
}

TEST_F(HttpsStream, StopBeforeTheFirstFrameSendsNothing) {
  // Declared before the server, whose handler refers to it, so that it is destroyed after the
  // server.
  std::promise<bool> closed_by_client;
  auto server = serve([&](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    char byte;
    // The client sends nothing after its request, so this read stays pending until the connection
    // ends. The error comes back as a value, which lets the handler report it.
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    (void)n;
    closed_by_client.set_value(static_cast<bool>(ec));
  });
  auto [channel, handle] = host_.channel();
  Outcome outcome = host_.call("local_https_stream_start", start_args(*server, handle));
  ASSERT_TRUE(outcome.ok);
  // watch_stop marks the pump as stopped before it ends the read. The pump therefore leaves its
  // loop without taking the failed read for a disconnect.
  EXPECT_TRUE(host_.call("local_https_stream_stop", json{{"streamId", outcome.value["streamId"]}}).ok);
  auto closed = closed_by_client.get_future();
  ASSERT_EQ(closed.wait_for(20s), std::future_status::ready) << "the stop did not end the connection";
  EXPECT_TRUE(closed.get());
  EXPECT_TRUE(channel->messages().empty());
  // A second stop, and a stop of an id that never existed, change nothing.
  EXPECT_EQ(host_.call("local_https_stream_stop", json{{"streamId", outcome.value["streamId"]}}).value, nullptr);
  EXPECT_EQ(host_.call("local_https_stream_stop", json{{"streamId", 999}}).value, nullptr);
}

// The pump is spawned before the start command returns, so its events can overtake the answer.
TEST_F(HttpsStream, ChunksMayArriveBeforeTheAnswer) {
  auto server = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc");
  });
  auto [channel, handle] = host_.channel();
  Outcome outcome = host_.call("local_https_stream_start", start_args(*server, handle));
  ASSERT_TRUE(outcome.ok);
  auto messages = channel->wait_for(2);
  ASSERT_EQ(messages.size(), 2u);  // whichever came first, the page gets both
  EXPECT_EQ(decode_chunks(messages), "abc");
}

// The pump sends at most one end or error event and then leaves its loop, so looking at the last
// message is enough. The empty list is ruled out first because back() needs an element.
bool is_final(const std::vector<json>& messages) {
  if (messages.empty()) return false;
  const json& last = messages.back();
  return last["event"] == "end" || last["event"] == "error";
}

// A controller that sends as fast as the socket takes it, to a page that
// takes nothing until the test lets it: the pump hands on one window's worth
// and then reads no more, so nothing piles up between the controller and the
// page; once the page takes, the body goes on to its end, whole and in order.
TEST_F(HttpsStream, APageThatTakesNothingHoldsThePumpAtItsWindow) {
  // Eight windows' worth, sent as 128 slices of 64 KiB. The slices fill the announced length
  // exactly, so the body can reach its end.
  constexpr std::size_t BODY = 8 * 1024 * 1024;
  constexpr std::size_t FRAME = 64 * 1024;
  auto server = serve([&](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(BODY) + "\r\n\r\n");
    std::string slice;
    // The letters restart at 'a' in every slice, because 65,536 is not a multiple of 26.
    for (std::size_t i = 0; i < FRAME; ++i) slice += static_cast<char>('a' + i % 26);
    for (std::size_t sent = 0; sent < BODY; sent += slice.size()) co_await write_raw(stream, slice);
  });
  auto channel = std::make_shared<HeldChannel>();
  ASSERT_TRUE(host_.call("local_https_stream_start", start_args(*server, host_.attach(channel))).ok);

  channel->wait_until([](const auto&, std::size_t bytes) { return bytes >= PAGE_WINDOW_BYTES; });
  // Time enough to run past the window if the pump did not wait, and longer
  // than the stall time: a page that is slow is no controller that is silent.
  std::this_thread::sleep_for(800ms);
  EXPECT_GE(channel->payload_bytes(), PAGE_WINDOW_BYTES);
  // Room is checked before a read, not before a send: a pump just below the limit still reads one
  // more frame and passes it on. The window can thus be exceeded by that frame.
  EXPECT_LE(channel->payload_bytes(), PAGE_WINDOW_BYTES + FRAME);
  // The text after the check is evaluated only if the check fails, and then the list has a last
  // message.
  EXPECT_FALSE(is_final(channel->messages())) << channel->messages().back().dump();

  channel->take_from_now_on();
  auto messages = channel->wait_until([](const auto& all, std::size_t) { return is_final(all); }, 60s);
  ASSERT_TRUE(is_final(messages));
  EXPECT_EQ(messages.back(), json::parse(R"({"event":"end"})"));
  std::string body = decode_chunks(messages);
  // Must hold before the loop below indexes the body.
  ASSERT_EQ(body.size(), BODY);
  // Samples the body in steps that do not line up with the slices. At i = 65,584 the offset in the
  // slice is 48, and 48 % 26 = 22 gives 'w'; a lost or swapped piece would shift the letters.
  for (std::size_t i = 0; i < BODY; i += 4099) ASSERT_EQ(body[i], static_cast<char>('a' + (i % FRAME) % 26)) << i;
}

// While the pump waits for a page that takes nothing, the stall watcher
// sleeps: a page held three times the stall time wakes it a handful of times
// at most, not once per turn of its loop. Once the page takes again, a
// controller that has gone silent still stalls the stream.
TEST_F(HttpsStream, TheStallWatcherSleepsWhileThePumpWaitsForThePage) {
  constexpr std::size_t SENT = 2 * PAGE_WINDOW_BYTES;
  // Shared and atomic because the watcher counts on the host's side while the test thread reads,
  // and the callback keeps its own reference.
  auto wake_ups = std::make_shared<std::atomic<std::size_t>>(0);
  TransportSettings settings = short_stall();
  settings.stream_stall_watch_woke = [wake_ups] { wake_ups->fetch_add(1); };
  TransportHarness host(ca_->pem(), settings);
  auto server = serve([&](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    // Announces twice what is sent, so after the last byte the pump still waits for a frame and
    // can stall.
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(2 * SENT) + "\r\n\r\n");
    co_await write_raw(stream, std::string(SENT, 'w'));
    co_await sleep_for(60s);  // then silent, the connection held open
  });
  auto channel = std::make_shared<HeldChannel>();
  ASSERT_TRUE(host.call("local_https_stream_start", start_args(*server, host.attach(channel))).ok);

  channel->wait_until([](const auto&, std::size_t bytes) { return bytes >= PAGE_WINDOW_BYTES; });
  // Long past the deadline of the last wait for a frame: time enough for a
  // watcher that wakes without end to show it.
  const std::size_t before = wake_ups->load();
  std::this_thread::sleep_for(3 * short_stall().stream_stall_timeout);
  const std::size_t while_held = wake_ups->load() - before;
  // One wake-up is expected: the deadline of the last frame wait fires, finds the pump waiting for
  // the page, and the watcher then sleeps without a deadline. The rest is leeway.
  EXPECT_LE(while_held, 3u) << "the stall watcher woke " << while_held << " times while the pump waited for the page";
  EXPECT_FALSE(is_final(channel->messages())) << channel->messages().back().dump();

  // With room again the pump starts a new frame wait and cancels the sleeping watcher's timer,
  // which makes it arm a fresh 400 ms deadline.
  channel->take_from_now_on();
  auto messages = channel->wait_until([](const auto& all, std::size_t) { return is_final(all); }, 60s);
  ASSERT_TRUE(is_final(messages));
  EXPECT_EQ(messages.back(), json({{"event", "error"}, {"data", to_json(transport_error("TIMEOUT", texts::STREAM_STALLED))}}));
  EXPECT_EQ(decode_chunks(messages), std::string(SENT, 'w'));
}

// A stop reaches a pump that waits for the page: the connection ends and
// nothing more is sent.
TEST_F(HttpsStream, StopEndsAPumpThatWaitsForThePage) {
  std::promise<void> hung_up;
  auto server = serve([&](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    // Hex 10000 is 65,536, the length of the text that follows.
    std::string chunk = "10000\r\n" + std::string(65'536, 's') + "\r\n";
    // The body has no end of its own, so only the client hanging up gets the handler out of this
    // loop. A thrown write error would skip the promise.
    while (true) {
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
    }
    hung_up.set_value();
  });
  auto channel = std::make_shared<HeldChannel>();
  Outcome started = host_.call("local_https_stream_start", start_args(*server, host_.attach(channel)));
  ASSERT_TRUE(started.ok);
  channel->wait_until([](const auto&, std::size_t bytes) { return bytes >= PAGE_WINDOW_BYTES; });
  // The count is settled here: with the window full the pump reads no further frame.
  const std::size_t sent = channel->messages().size();
  EXPECT_TRUE(host_.call("local_https_stream_stop", json{{"streamId", started.value["streamId"]}}).ok);
  auto ended = hung_up.get_future();
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the stop did not end the connection";
  // The acknowledgements come only after the stop has ended the connection; late ones must not set
  // the pump going again.
  channel->take_all();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(channel->messages().size(), sent);
}

// An id is taken before the URL is checked, so a start refused for its URL or for a redirect uses
// one up, while arguments that cannot be read do not. Ids 1 and 2 are spent this way and the
// stream that starts gets 3.
TEST_F(HttpsStream, RefusalsAndIds) {
  auto redirect = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 301 Moved\r\nlocation: /x\r\ncontent-length: 0\r\n\r\n");
  });
  auto ok = serve([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
  });
  auto [channel, handle] = host_.channel();
  EXPECT_EQ(host_.call("local_https_stream_start", start_args(*redirect, handle)).value,
            to_json(transport_error("REDIRECT_BLOCKED", texts::REDIRECT)));  // id 1
  json bad = request_args("https://8.8.8.8/");
  bad["onEvent"] = handle;
  EXPECT_EQ(host_.call("local_https_stream_start", bad).value["code"], "INVALID_URL");  // id 2
  json missing_channel = request_args("https://127.0.0.1/");
  EXPECT_FALSE(host_.call("local_https_stream_start", missing_channel).ok);  // refused before the body: no id
  EXPECT_FALSE(host_.call("local_https_stream_start", json{{"req", 5}, {"onEvent", handle}}).ok);
  Outcome started = host_.call("local_https_stream_start", start_args(*ok, handle));
  ASSERT_TRUE(started.ok);
  EXPECT_EQ(started.value["streamId"], 3);
  // The refused starts used the same channel, so a single message also shows that they sent
  // nothing on it.
  EXPECT_TRUE(channel->wait_for(1).size() == 1);
}

}  // namespace
}  // namespace kestrelvane::local_tls

/*
 * Runs the `local_https_request` command from end to end against small TLS servers on the loopback
 * address, and calls `normalise_method` on its own. A test starts a server that plays a fixed
 * answer or a handler of its own, makes a call through the shared harness, and compares the
 * outcome with the expected record or error. With the fixed-answer servers, what the client put on
 * the wire is recorded as well, so a test can check both directions. Recorded requests pass
 * between server and test under a mutex.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/page_origin.hpp"
#include "local_tls/https_request.hpp"
#include "local_tls/records.hpp"
#include "local_tls/testing/test_support.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;
namespace asio = boost::asio;
using Headers = std::vector<std::pair<std::string, std::string>>;

// `as_tuple` hands a wait error back as a value, which is dropped here, so a cancelled timer ends
// the sleep early instead of throwing inside a server's handler.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Holds one certificate authority for the whole suite and, for each test, a fresh harness and an
// empty list of recorded requests.
class HttpsRequest : public ::testing::Test {
 protected:
  // Must run before a fixture is built, because `host_` reads `ca_->pem()` in its initialiser;
  // GoogleTest guarantees that order.
  static void SetUpTestSuite() { ca_ = new TestCa("KestrelVane Test Controller CA"); }
  static void TearDownTestSuite() { delete ca_; }

  // A server that records each request and answers it with `raw`.
  std::unique_ptr<TestServer> answering(std::string raw) {
    // The handler captures `this`, so the server must not outlive the fixture. Tests keep it in a
    // local variable, which is destroyed before the fixture's members are.
    return std::make_unique<TestServer>(ServerTls{ca_->issue({{"localhost"}, {"127.0.0.1"}})},
                                        [this, raw](ServerStream& stream) -> asio::awaitable<void> {
                                          ReceivedRequest request = co_await read_request(stream);
                                          {
                                            // The inner block releases the lock before the
                                            // `co_await` below, as a mutex held across a
                                            // suspension could block the test's thread or be
                                            // unlocked from another one.
                                            std::lock_guard lock(mutex_);
                                            // Stored before the answer is written, so once a call
                                            // has returned with that answer its request is already
                                            // there for `last_received`.
                                            received_.push_back(request);
                                          }
                                          co_await write_raw(stream, raw);
                                        });
  }
  // For answers that need timing or unbounded output. Nothing is recorded here unless the handler
  // does it itself.
  std::unique_ptr<TestServer> scripted(TestServer::Handler handler) {
    return std::make_unique<TestServer>(ServerTls{ca_->issue({{"localhost"}, {"127.0.0.1"}})}, std::move(handler));
  }
  std::string url(const TestServer& server, const std::string& path = "/") {
    return "https://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  // Returns a copy taken under the lock; with nothing recorded it gives an empty record, so a
  // comparison fails instead of reading past the list.
  ReceivedRequest last_received() {
    std::lock_guard lock(mutex_);
    return received_.empty() ? ReceivedRequest{} : received_.back();
  }

  static TestCa* ca_;
  // Built from the suite's authority, the one that issues the certificates of the servers above.
  TransportHarness host_{ca_->pem()};
  std::mutex mutex_;
  std::vector<ReceivedRequest> received_;
};
TestCa* HttpsRequest::ca_ = nullptr;

// The zero length marks the end of the answer, so the client need not wait for the connection to
// close.
const std::string OK_EMPTY = "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n";

TEST_F(HttpsRequest, RequestAsSentOnTheWire) {
  auto server = answering(OK_EMPTY);
  // The first three names are set by the program itself and are dropped whatever their case. `X-A`
  // and `x-a` count as one name, and `X-B` loses its padding before the token check.
  json headers = json::parse(R"([["Content-Length","99"],["HOST","evil"],["connection","close"],["X-A","1"],
                                 ["  X-B  ","two"],["x-a","3"],["X-Utf","caf\u00e9"]])");
  Outcome outcome =
      host_.call("local_https_request", request_args(url(*server, "/a/./b?q=1"), " post ", headers, "hello"));
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  ReceivedRequest r = last_received();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a/b?q=1");
  // Order matters: `host` comes first, then the caller's names by first appearance, so the second
  // `x-a` moves up ahead of `x-b`. `origin` and the length follow. The length is 5, counted from
  // "hello", not the caller's 99.
  EXPECT_EQ(r.headers, (Headers{{"host", "127.0.0.1:" + std::to_string(server->port())},
                                {"x-a", "1"},
                                {"x-a", "3"},
                                {"x-b", "two"},
                                {"x-utf", "caf\xC3\xA9"},
                                {"origin", std::string(PAGE_ORIGIN)},
                                {"content-length", "5"}}));
  EXPECT_EQ(r.body, "hello");
}

// The caller's `Origin` suppresses the insertion of `PAGE_ORIGIN`. The exact list also shows that
// a request without a body carries no `content-length`.
TEST_F(HttpsRequest, CallerOriginIsKeptAndNoSecondOneAdded) {
  auto server = answering(OK_EMPTY);
  ASSERT_TRUE(host_.call("local_https_request",
                         request_args(url(*server), "get", json::parse(R"([["Origin","https://page.example"]])")))
                  .ok);
  ReceivedRequest r = last_received();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.headers, (Headers{{"host", "127.0.0.1:" + std::to_string(server->port())},
                                {"origin", "https://page.example"}}));
}

TEST_F(HttpsRequest, RefusedMethodsAndHeadersOnceConnected) {
  auto server = answering(OK_EMPTY);
  struct Case {
    std::string method;
    json headers;
    std::string_view text;
  };
  // An empty method or name fails because a token needs at least one character. The two bad values
  // hold the bytes 0x0A and 0x7F, both outside what a header value may contain.
  const Case cases[] = {
      {"", json::array(), texts::BAD_METHOD},
      {"GE T", json::array(), texts::BAD_METHOD},
      {"G(T", json::array(), texts::BAD_METHOD},
      {"GET", json::parse(R"([["X A","1"]])"), texts::BAD_HEADER_NAME},
      {"GET", json::parse(R"([["","1"]])"), texts::BAD_HEADER_NAME},
      {"GET", json::parse(R"([["X-A","a\nb"]])"), texts::BAD_HEADER_VALUE},
      {"GET", json::parse(R"([["X-A","a\u007fb"]])"), texts::BAD_HEADER_VALUE},
  };
  for (const Case& c : cases) {
    Outcome outcome = host_.call("local_https_request", request_args(url(*server), c.method, c.headers));
    EXPECT_EQ(outcome.value, to_json(transport_error("INVALID_REQUEST", c.text))) << c.method << c.headers.dump();
  }
  // A dropped header's value is never looked at, and a tab is allowed.
  EXPECT_TRUE(host_.call("local_https_request",
                         request_args(url(*server), "GET", json::parse(R"([["host","a\nb"],["x","a\tb"]])")))
                  .ok);
  // Unreachable controllers report the network before the method is looked at.
  Outcome unreachable = host_.call("local_https_request", request_args("https://127.0.0.1:1/", "GE T"));
  EXPECT_EQ(unreachable.value["code"], "NETWORK");
}

TEST_F(HttpsRequest, AnswerRecord) {
  // The lone byte 0xE9 in `x-latin` is not valid UTF-8, and that header is missing from the
  // expected record. The second `x-multi` arrives after `x-other` but is grouped with the first.
  auto server = answering(
      "HTTP/1.1 599 Whatever\r\nx-tab: a\tb\r\nX-Multi: 1\r\nx-latin: caf\xE9\r\nx-other: z\r\nx-multi: 2\r\n"
      "x-empty:\r\ncontent-length: 3\r\n\r\nabc");
  Outcome outcome = host_.call("local_https_request", request_args("https://0x7f.1:" + std::to_string(server->port()) +
                                                                   "/a/../b"));
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value["status"], 599);
  // The text is looked up from the status number, so the server's own "Whatever" is not passed on,
  // and 599 has no standard phrase.
  EXPECT_EQ(outcome.value["statusText"], "");
  EXPECT_EQ(outcome.value["headers"], json::parse(R"([["x-tab","a\tb"],["x-multi","1"],["x-multi","2"],["x-other","z"],
                                                      ["x-empty",""],["content-length","3"]])"));
  EXPECT_EQ(outcome.value["bodyBase64"], "YWJj");
  EXPECT_EQ(outcome.value["url"], "https://127.0.0.1:" + std::to_string(server->port()) + "/b");
}

TEST_F(HttpsRequest, ErrorStatusesResolveAndEmptyBodies) {
  auto not_found = answering("HTTP/1.1 404 Nope\r\ncontent-length: 4\r\n\r\ngone");
  Outcome outcome = host_.call("local_https_request", request_args(url(*not_found)));
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], 404);
  EXPECT_EQ(outcome.value["statusText"], "Not Found");
  EXPECT_EQ(outcome.value["bodyBase64"], "Z29uZQ==");

  auto chunked = answering("HTTP/1.1 500 X\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nx-trailer: 1\r\n\r\n");
  outcome = host_.call("local_https_request", request_args(url(*chunked)));
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["statusText"], "Internal Server Error");
  EXPECT_EQ(outcome.value["bodyBase64"], "YWJj");

  // A 204 has no body, so the parser is done after the head and the first `next_frame` returns
  // `End` without reading.
  auto empty = answering("HTTP/1.1 204 No Content\r\n\r\n");
  outcome = host_.call("local_https_request", request_args(url(*empty)));
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["bodyBase64"], "");

  // The length announces ten bytes that are not sent. The parser is told to skip the body for
  // `HEAD`; otherwise the read would wait for them and the call would fail.
  auto head = answering("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n");
  outcome = host_.call("local_https_request", request_args(url(*head), "HEAD"));
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value["bodyBase64"], "");

  // Both heads may arrive in one read. Each head gets a new parser but the buffer is kept, so
  // bytes of the 201 read along with the 100 are not lost.
  auto interim = answering("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\ncontent-length: 0\r\n\r\n");
  outcome = host_.call("local_https_request", request_args(url(*interim), "POST", json::array(), ""));
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], 201);
}

TEST_F(HttpsRequest, RedirectsAreRefused) {
  const auto blocked = to_json(transport_error("REDIRECT_BLOCKED", texts::REDIRECT));
  // 300 and 399 are the two ends of the refused range. 304 lies within it and is refused too,
  // though it has no `location`.
  for (const char* raw : {"HTTP/1.1 302 Found\r\nlocation: https://127.0.0.1/x\r\ncontent-length: 0\r\n\r\n",
                          "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP/1.1 300 Multiple\r\ncontent-length: 0\r\n\r\n",
                          "HTTP/1.1 399 X\r\ncontent-length: 0\r\n\r\n"}) {
    auto server = answering(raw);
    EXPECT_EQ(host_.call("local_https_request", request_args(url(*server))).value, blocked) << raw;
  }
}

TEST_F(HttpsRequest, BodyLimitIsSixteenMebibytes) {
  for (std::size_t size : {MAX_RESPONSE_BODY, MAX_RESPONSE_BODY + 1}) {
    auto server = answering("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(size) + "\r\n\r\n" +
                            std::string(size, 'x'));
    Outcome outcome = host_.call("local_https_request", request_args(url(*server)));
    if (size == MAX_RESPONSE_BODY) {
      ASSERT_TRUE(outcome.ok) << outcome.value.dump();
      // Base64 writes four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 = 2
      // groups, thus 8 characters.
      EXPECT_EQ(outcome.value["bodyBase64"].get<std::string>().size(), 4 * ((size + 2) / 3));
    } else {
      EXPECT_EQ(outcome.value, to_json(transport_error("RESPONSE_TOO_LARGE", texts::TOO_LARGE)));
    }
  }
}

TEST_F(HttpsRequest, NeverEndingChunkedBodyHitsTheLimit) {
  auto server = scripted([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    // The chunk size is hexadecimal: 0x10000 is 65536 bytes, so 400 chunks make 25 MiB. No length
    // is announced, so the running count in `read_whole_body` has to stop it.
    std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    for (int i = 0; i < 400; ++i) co_await write_raw(stream, chunk);
  });
  EXPECT_EQ(host_.call("local_https_request", request_args(url(*server))).value,
            to_json(transport_error("RESPONSE_TOO_LARGE", texts::TOO_LARGE)));
}

// Lifting the body limit leaves Beast's own limit on the size of a head in place. The read fails
// there with an error other than a time-out, hence `NETWORK`.
TEST_F(HttpsRequest, EndlessHeadersFailAsNetwork) {
  auto server = scripted([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 100000; ++i) co_await write_raw(stream, "x-endless: " + std::string(100, 'h') + "\r\n");
  });
  EXPECT_EQ(host_.call("local_https_request", request_args(url(*server))).value,
            to_json(transport_error("NETWORK", texts::UNREACHABLE)));
}

// Here the head is complete and the failure comes from `next_frame`. With the watchdog not yet
// fired, a `Failed` frame is reported as `NETWORK`.
TEST_F(HttpsRequest, UnendingChunkLinesAndTrailersFailAsNetwork) {
  for (const UnendingPart& part : unending_parts()) {
    auto server = scripted(unending_answer(part));
    // A deadline far beyond the flood: the read must fail on size, not time.
    EXPECT_EQ(host_.call("local_https_request", request_args(url(*server), "GET", json::array(), nullptr, 120000)).value,
              to_json(transport_error("NETWORK", texts::UNREACHABLE)))
        << part.what;
  }
}

// Three of ten bytes arrive, then silence. The watchdog sets `timed_out` before it calls `stop`,
// so when the pending read fails the flag is already there to turn the failure into `TIMEOUT`.
TEST_F(HttpsRequest, WholeBodyDeadline) {
  auto server = scripted([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc");
    co_await sleep_for(std::chrono::seconds(5));
  });
  auto start = std::chrono::steady_clock::now();
  Outcome outcome = host_.call("local_https_request", request_args(url(*server), "GET", json::array(), nullptr, 400));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.value, to_json(transport_error("TIMEOUT", texts::TIMED_OUT)));
  // The server hangs up after five seconds, which would read as NETWORK: a
  // TIMEOUT therefore proves the deadline fired first, on any machine load.
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}

// No head arrives, so the watchdog has not been started; the stream's own timer, set before the
// write, ends the wait.
TEST_F(HttpsRequest, SilentHeadTimesOutAfterTheClampedStep) {
  auto server = scripted([](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await sleep_for(std::chrono::seconds(5));
  });
  auto start = std::chrono::steady_clock::now();
  Outcome outcome = host_.call("local_https_request", request_args(url(*server), "GET", json::array(), nullptr, 0));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.value, to_json(transport_error("TIMEOUT", texts::TIMED_OUT)));
  // A hang-up after five seconds would read as NETWORK, so TIMEOUT shows the
  // zero time-out was raised to the short minimum rather than a long default.
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
}

TEST_F(HttpsRequest, PolicyAndArgumentRefusals) {
  EXPECT_EQ(host_.call("local_https_request", request_args("https://8.8.8.8/")).value,
            to_json(transport_error("INVALID_URL", texts::URL_NOT_PRIVATE)));
  EXPECT_EQ(host_.call("local_https_request", request_args("wss://127.0.0.1/")).value,
            to_json(transport_error("INVALID_URL", texts::URL_SCHEME)));
  // Passes the request as an array instead of the usual arguments. The refusal is a plain string,
  // not an error record with a code.
  Outcome refused = host_.call("local_https_request", json{{"req", json::array({"https://127.0.0.1/", "GET", json::array(), nullptr})}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.is_string());
}

TEST(HttpsRequestMethod, IsNormalisedOrRefused) {
  EXPECT_EQ(normalise_method(" post "), "POST");
  EXPECT_EQ(normalise_method("get"), "GET");
  EXPECT_EQ(normalise_method("PURGE"), "PURGE");
  EXPECT_EQ(normalise_method("\xC2\xA0patch\xE3\x80\x80"), "PATCH");  // no-break space and ideographic space
  EXPECT_FALSE(normalise_method(""));
  EXPECT_FALSE(normalise_method("GE T"));
  // Bytes above 0x7F are not token characters, so an accented letter inside the method refuses it.
  EXPECT_FALSE(normalise_method("G\xC3\xA9T"));
  EXPECT_FALSE(normalise_method("\xC0\xA0GET"));  // an overlong form of a space is no space
}

}  // namespace
}  // namespace kestrelvane::local_tls

/*
 * Checks the request reader, the JSON shapes of the answers and the small header, status and
 * time-out rules. Reader cases start from JSON text, so they also cover how the parser stores
 * numbers. Refusals are checked twice: by a part of the text straight from the reader, and once as
 * the complete message that `ArgReader` builds around it.
 */
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "lib/page_bytes.hpp"
#include "lib/page_json.hpp"
#include "local_tls/https_request.hpp"
#include "local_tls/records.hpp"

namespace kestrelvane::local_tls {
namespace {

using json = kestrelvane::json;

// Lets the accepting tests leave out the mismatch text, while the refusing ones pass a place for
// it.
std::optional<LocalHttpRequest> read(const json& value, std::string* mismatch_out = nullptr) {
  std::string mismatch;
  auto out = read_local_http_request(value, mismatch);
  if (mismatch_out) *mismatch_out = mismatch;
  return out;
}

TEST(TransportRecords, ReadsTheRequestsObjectAndArrayForms) {
  // The unknown member `extra` is ignored, and a time-out of 0 is kept as 0: the reader only
  // reads, and the bounds are applied later by `request_timeout`.
  auto object = read(json::parse(R"({"url":"https://127.0.0.1/x","method":"get","headers":[["a","b"]],
                                     "body":"hi","timeoutMs":0,"extra":1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->url, "https://127.0.0.1/x");
  EXPECT_EQ(object->headers, (std::vector<HeaderPair>{{"a", "b"}}));
  EXPECT_EQ(object->body, "hi");
  EXPECT_EQ(object->timeout_ms, 0u);

  // In the array form null holds the place of an absent body or time-out, and both must come out
  // as empty optionals, not as an empty text or 0.
  auto array = read(json::parse(R"(["https://h.local/","GET",[],null,null])"));
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->body);
  EXPECT_FALSE(array->timeout_ms);

  // The largest 64-bit unsigned number must pass unchanged; going through a signed or floating
  // type would alter it.
  auto big = read(json::parse(R"({"url":"u","method":"m","headers":[],"timeoutMs":18446744073709551615})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(*big->timeout_ms, 18446744073709551615ull);
}

TEST(TransportRecords, RefusesMalformedRequests) {
  struct Case {
    const char* json;
    const char* mismatch;  // a part of the description
  };
  // The first two rows sit on either side of the required length of five. The time-out rows fail
  // for different reasons: a negative integer, a fraction and a string that merely looks like a
  // number. The last row is neither an object nor an array.
  const Case cases[] = {
      {R"(["u","GET",[],null])", "expected struct LocalHttpRequest with 5 elements"},
      {R"(["u","GET",[],null,null,1])", "fewer elements in array"},
      {R"({"method":"GET","headers":[]})", "missing field `url`"},
      {R"({"url":"u","headers":[]})", "missing field `method`"},
      {R"({"url":"u","method":"GET"})", "missing field `headers`"},
      {R"({"url":"u","method":"GET","headers":[],"timeoutMs":-1})", "timeoutMs"},
      {R"({"url":"u","method":"GET","headers":[],"timeoutMs":2.5})", "timeoutMs"},
      {R"({"url":"u","method":"GET","headers":[],"timeoutMs":"100"})", "timeoutMs"},
      {R"({"url":"u","method":"GET","headers":[["a","b","c"]]})", "headers"},
      {R"({"url":"u","method":"GET","headers":[["a",1]]})", "headers"},
      {R"({"url":7,"method":"GET","headers":[]})", "url"},
      {R"({"url":"u","method":"GET","headers":[],"body":5})", "body"},
      {R"("text")", "struct LocalHttpRequest"},
  };
  for (const Case& c : cases) {
    std::string mismatch;
    EXPECT_FALSE(read(json::parse(c.json), &mismatch)) << c.json;
    // Only a part of the text is compared, so the wording that `ArgReader::describe` contributes
    // can change without breaking these rows.
    EXPECT_NE(mismatch.find(c.mismatch), std::string::npos) << c.json << " -> " << mismatch;
  }
}

TEST(TransportRecords, RequestRefusalReachesTheCallerAsTheHostsInvalidArgumentsText) {
  // The array lacks its fifth element, so the reader's own length message must appear unchanged
  // after the prefix naming the argument and the command.
  ArgReader args("local_https_request", CallPayload{json::parse(R"({"req":["u","GET",[],null]})")});
  EXPECT_FALSE(args.value<LocalHttpRequest>("req", read_local_http_request));
  EXPECT_EQ(args.refusal().get<std::string>(),
            "invalid args `req` for command `local_https_request`: invalid length 4, expected struct LocalHttpRequest "
            "with 5 elements");
}

// 302 and 599 stand for codes that the table does not list; they give an empty phrase, not an
// error.
TEST(TransportRecords, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(203), "Non Authoritative Information");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  EXPECT_EQ(reason_phrase(599), "");
  EXPECT_EQ(reason_phrase(302), "");
}

// Values at a bound stay as they are, 251 shows that the range between is not rounded, and the
// largest 64-bit number shows that clamping comes before the conversion to milliseconds.
TEST(TransportRecords, TimeoutClamping) {
  using std::chrono::milliseconds;
  EXPECT_EQ(request_timeout(std::nullopt), milliseconds(10'000));
  EXPECT_EQ(request_timeout(0), milliseconds(250));
  EXPECT_EQ(request_timeout(250), milliseconds(250));
  EXPECT_EQ(request_timeout(251), milliseconds(251));
  EXPECT_EQ(request_timeout(120'000), milliseconds(120'000));
  EXPECT_EQ(request_timeout(500'000), milliseconds(120'000));
  EXPECT_EQ(request_timeout(18446744073709551615ull), milliseconds(120'000));
}

TEST(TransportRecords, JsonShapes) {
  LocalHttpResponse response{404, "Not Found", {{"a", "1"}, {"a", "2"}}, {}, "https://127.0.0.1/"};
  json page_view = to_json(response);
  // The body leaves as bytes; the page reads them as Base64 text.
  EXPECT_TRUE(page_view["bodyBase64"].is_binary());
  // Parsed JSON text cannot hold a binary value, so the body is turned into text before the
  // comparison.
  bytes_to_base64(page_view);
  EXPECT_EQ(page_view, json::parse(R"({"status":404,"statusText":"Not Found","headers":[["a","1"],["a","2"]],
                                       "bodyBase64":"","url":"https://127.0.0.1/"})"));
  response.body = {'h', 'i'};
  // Both overloads must give the same bytes. The copying one goes first, because the moving one
  // takes the body out of `response`.
  EXPECT_EQ(to_json(response)["bodyBase64"], page_bytes("hi"));
  EXPECT_EQ(to_json(std::move(response))["bodyBase64"], page_bytes("hi"));
  EXPECT_EQ(to_json(LocalHttpStreamStart{7, response})["streamId"], 7);
  EXPECT_EQ(to_json(transport_error("TIMEOUT", "x")), json::parse(R"({"code":"TIMEOUT","message":"x"})"));
}

TEST(TransportRecords, HeaderValueFilter) {
  EXPECT_TRUE(is_forwardable_header_value(""));
  // Tab, space and `~` are the edges of what is allowed; the refused values below lie just outside
  // or carry a byte above ASCII.
  EXPECT_TRUE(is_forwardable_header_value("a\tb ~"));
  EXPECT_FALSE(is_forwardable_header_value("caf\xE9"));
  EXPECT_FALSE(is_forwardable_header_value("a\x7F"));
  EXPECT_FALSE(is_forwardable_header_value("a\x01"));
}

}  // namespace
}  // namespace kestrelvane::local_tls

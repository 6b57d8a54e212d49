#include "lib/page_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelvane {
namespace {

TEST(PageBytes, Base64OfEveryTailLength) {
  const struct {
    std::string_view bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : cases) EXPECT_EQ(base64_text(std::string(c.bytes.data(), c.bytes.size())), c.text) << c.text;
}

TEST(PageBytes, Base64UsesTheStandardAlphabetWithoutLineBreaks) {
  EXPECT_EQ(base64_text(""), "");
  EXPECT_EQ(base64_text("f"), "Zg==");
  EXPECT_EQ(base64_text("fo"), "Zm8=");
  EXPECT_EQ(base64_text("foo"), "Zm9v");
  EXPECT_EQ(base64_text(std::string("\xfb\xff", 2)), "+/8=");
  std::string big(5 * 1024 * 1024 + 1, 'a');
  std::string encoded = base64_text(big);
  EXPECT_EQ(encoded.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(PageBytes, Base64AcrossEncodingSlices) {
  // Longer than one 3 MiB slice of the encoder, and not a multiple of three.
  std::string bytes(3u * 1024u * 1024u + 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string text = base64_text(bytes);
  EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  // The slice boundary falls on a multiple of three: the halves' texts join up.
  const std::size_t cut = 3u * 1024u * 1024u;
  EXPECT_EQ(text, base64_text(bytes.substr(0, cut)) + base64_text(bytes.substr(cut)));
  EXPECT_EQ(text.substr(text.size() - 4), base64_text(bytes.substr(bytes.size() - 1)));
}

TEST(PageBytes, BinaryMembersBecomeBase64WhereverTheySit) {
  json value{{"a", page_bytes("hi")}, {"list", json::array({page_bytes(""), 1, "text"})}, {"n", nullptr}};
  bytes_to_base64(value);
  EXPECT_EQ(value, json::parse(R"({"a":"aGk=","list":["",1,"text"],"n":null})"));
}

TEST(PageBytes, AnswerTextKeepsSmallBytesInlineAndSendsLargeOnesAfterTheJson) {
  json value{{"small", page_bytes(std::string(3, 'x'))},
             {"large", page_bytes(std::string(10, 'y'))},
             {"list", json::array({page_bytes(std::string(11, 'z')), "\n"})},
             {"t", "\xc3\xa9"}};
  const std::string text = page_answer_text(value, 10);
  // The JSON text, then one line per large value in the order of its stand-in.
  const std::size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  json head = json::parse(text.substr(0, first));
  EXPECT_EQ(head["small"], "eHh4");
  EXPECT_EQ(head["t"], "\xc3\xa9");
  EXPECT_EQ(head["list"][1], "\n");  // a line feed inside a string is escaped
  EXPECT_EQ(head["large"], json::parse(R"({"__kvBytes":0})"));
  EXPECT_EQ(head["list"][0], json::parse(R"({"__kvBytes":1})"));
  EXPECT_EQ(text.substr(first), "\n" + base64_text(std::string(10, 'y')) + "\n" + base64_text(std::string(11, 'z')));
}

TEST(PageBytes, AnswerTextWithoutLargeBytesIsPlainJson) {
  const std::string text = page_answer_text(json{{"b", page_bytes("hi")}, {"e", page_bytes("")}});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(text), json::parse(R"({"b":"aGk=","e":""})"));
  // An empty value at a limit of zero still gets its (empty) section.
  EXPECT_EQ(page_answer_text(json{{"e", page_bytes("")}}, 0), "{\"e\":{\"__kvBytes\":0}}\n");
}

TEST(PageBytes, PageTextIsAsciiAndSurvivesBrokenUtf8) {
  for (const std::string& text : {page_json_text(json{{"m", "\xc3\xa9 \xff"}}), page_answer_text(json{{"m", "\xc3\xa9 \xff"}})}) {
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(json::parse(text)["m"], "\xc3\xa9 \xef\xbf\xbd");
  }
}

TEST(PageBytes, MessageTextCarriesEveryByteInline) {
  const std::string big(INLINE_BYTES_LIMIT + 1, 'q');
  EXPECT_EQ(json::parse(page_json_text(json{{"d", page_bytes(big)}}))["d"], base64_text(big));
}

// Tickets "t0", "t1", ... in the order values are parked.
TicketMaker counting_tickets() {
  auto next = std::make_shared<int>(0);
  return [next] { return std::optional<std::string>("t" + std::to_string((*next)++)); };
}

ByteVector numbered_bytes(std::size_t size) {
  ByteVector bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return bytes;
}

TEST(PageBytes, AnswerParksValuesFromTheLimitUpAndKeepsSmallerOnesAsText) {
  // Park at 8 bytes, sections from 4: just below and at each edge.
  json value{{"inline", page_bytes(numbered_bytes(3))},
             {"section", page_bytes(numbered_bytes(7))},
             {"parked", page_bytes(numbered_bytes(8))},
             {"nested", {{"list", json::array({page_bytes(numbered_bytes(4)), page_bytes(numbered_bytes(9)), 5})}}},
             {"more", page_bytes(numbered_bytes(100))}};
  PageAnswer answer = page_answer(value, counting_tickets(), 8, 4);
  const std::size_t end = answer.text.find('\n');
  ASSERT_NE(end, std::string::npos);
  json head = json::parse(answer.text.substr(0, end));
  auto as_string = [](const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); };
  EXPECT_EQ(head["inline"], base64_text(as_string(numbered_bytes(3))));
  EXPECT_EQ(head["section"], json::parse(R"({"__kvBytes":0})"));  // members are visited in their order
  EXPECT_EQ(head["nested"]["list"][0], json::parse(R"({"__kvBytes":1})"));
  EXPECT_EQ(head["nested"]["list"][2], 5);
  // Parked values are named by ticket, in document order, and their bytes kept whole.
  EXPECT_EQ(head["parked"], json::parse(R"({"__kvParked":"t0"})"));
  EXPECT_EQ(head["nested"]["list"][1], json::parse(R"({"__kvParked":"t1"})"));
  EXPECT_EQ(head["more"], json::parse(R"({"__kvParked":"t2"})"));
  ASSERT_EQ(answer.parked.size(), 3u);
  EXPECT_EQ(answer.parked[0].ticket, "t0");
  EXPECT_EQ(answer.parked[0].bytes, numbered_bytes(8));
  EXPECT_EQ(answer.parked[1].bytes, numbered_bytes(9));
  EXPECT_EQ(answer.parked[2].bytes, numbered_bytes(100));
  // No Base64 of a parked value anywhere in the text.
  EXPECT_EQ(answer.text.substr(end), "\n" + base64_text(as_string(numbered_bytes(7))) + "\n" +
                                         base64_text(as_string(numbered_bytes(4))));
}

TEST(PageBytes, AnswerTakesOverTheParkedBytesWithoutACopy) {
  ByteVector body = numbered_bytes(PARKED_BYTES_LIMIT);
  const std::uint8_t* storage = body.data();
  PageAnswer answer = page_answer(json{{"ok", true}, {"value", {{"bodyBase64", page_bytes(std::move(body))}}}},
                                  counting_tickets());
  EXPECT_EQ(json::parse(answer.text), json::parse(R"({"ok":true,"value":{"bodyBase64":{"__kvParked":"t0"}}})"));
  ASSERT_EQ(answer.parked.size(), 1u);
  EXPECT_EQ(answer.parked[0].bytes.data(), storage);
  EXPECT_EQ(answer.parked[0].bytes.size(), PARKED_BYTES_LIMIT);
}

TEST(PageBytes, AnswerAtTheDefaultLimitsAndWithoutTickets) {
  json value{{"below", page_bytes(numbered_bytes(PARKED_BYTES_LIMIT - 1))},
             {"at", page_bytes(numbered_bytes(PARKED_BYTES_LIMIT))}};
  PageAnswer answer = page_answer(value, counting_tickets());
  json head = json::parse(answer.text.substr(0, answer.text.find('\n')));
  EXPECT_EQ(head["below"], json::parse(R"({"__kvBytes":0})"));
  EXPECT_EQ(head["at"], json::parse(R"({"__kvParked":"t0"})"));
  EXPECT_EQ(answer.parked.size(), 1u);
  // A random source that fails leaves the bytes to travel as text.
  PageAnswer unparked = page_answer(value, [] { return std::optional<std::string>(); });
  EXPECT_TRUE(unparked.parked.empty());
  EXPECT_EQ(unparked.text, page_answer_text(value));
  json head_unparked = json::parse(unparked.text.substr(0, unparked.text.find('\n')));
  EXPECT_EQ(head_unparked["at"], json::parse(R"({"__kvBytes":1})"));
}

TEST(PageBytes, MessageBytesMoveIntoOneBlockNamedBySlices) {
  // A chunk message, an empty value and a nested one, behind bytes already in the block.
  ByteVector chunk = numbered_bytes(70000);
  const std::uint8_t* storage = chunk.data();
  json first{{"event", "chunk"}, {"data", {{"bytesBase64", page_bytes(std::move(chunk))}}}};
  ByteVector block;
  EXPECT_EQ(take_page_bytes(first, block), 1u);
  EXPECT_EQ(first, json::parse(R"({"event":"chunk","data":{"bytesBase64":{"__kvBlock":[0,70000]}}})"));
  EXPECT_EQ(block.data(), storage);  // the first value's storage is taken over, not copied

  json second{{"a", page_bytes("")}, {"b", json::array({1, page_bytes("xyz")})}, {"text", "no bytes"}};
  EXPECT_EQ(take_page_bytes(second, block), 2u);
  EXPECT_EQ(second, json::parse(R"({"a":{"__kvBlock":[70000,0]},"b":[1,{"__kvBlock":[70000,3]}],"text":"no bytes"})"));
  ASSERT_EQ(block.size(), 70003u);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 70000, numbered_bytes(70000).begin()));
  EXPECT_EQ(std::string(block.begin() + 70000, block.end()), "xyz");

  json plain{{"event", "end"}};
  EXPECT_EQ(take_page_bytes(plain, block), 0u);
  EXPECT_EQ(plain, json::parse(R"({"event":"end"})"));
  EXPECT_EQ(block.size(), 70003u);
}

TEST(PageBytes, TicketsAreLongRandomHex) {
  const std::optional<std::string> a = parked_bytes_ticket(), b = parked_bytes_ticket();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_TRUE(std::all_of(a->begin(), a->end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_NE(*a, *b);
}

TEST(PageBytes, ParkedBytesRequestPathsAndParts) {
  constexpr std::size_t NO_PART = std::numeric_limits<std::size_t>::max();
  using Header = std::optional<std::string_view>;
  const Header none;
  // Every block is asked for at the one address, its ticket and part in the headers.
  const struct {
    std::string_view path;
    Header ticket, from;
    std::optional<ParkedBytesRequest> request;
  } cases[] = {{"/.kv-bytes/", "abc", none, ParkedBytesRequest{"abc", 0}},
               {"/.kv-bytes/", "abc", "1048576", ParkedBytesRequest{"abc", 1048576}},
               {"/.kv-bytes/?x=1#f", "abc", "0", ParkedBytesRequest{"abc", 0}},
               {"/.kv-bytes/", "abc", "", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", "-1", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", "1x", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", " 1", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", "99999999999999999999999", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", none, none, ParkedBytesRequest{"", 0}},
               // A ticket in the address names no block.
               {"/.kv-bytes/abc?from=0", none, none, ParkedBytesRequest{"", 0}},
               {"/.kv-bytes/abc", "abc", none, ParkedBytesRequest{"", 0}},
               {"/.kv-bytes", "abc", none, std::nullopt},
               {"/index.html", "abc", "0", std::nullopt},
               {"/assets/.kv-bytes/", "abc", none, std::nullopt},
               {"", none, none, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(parked_bytes_request(c.path, c.ticket, c.from), c.request)
        << c.path << " ticket " << c.ticket.value_or("(none)") << " from " << c.from.value_or("(none)");
}

// Only the page's own GET may take a part. The engine sends the page's own
// requests to its scheme without Origin and Sec-Fetch-Site; another origin's
// request carries its Origin ("null" for a sandboxed frame).
TEST(PageBytes, OnlyThePagesOwnGetMayTakeParkedBytes) {
  using Header = std::optional<std::string_view>;
  constexpr Header absent;
  using enum ParkedBytesRefusal;
  const struct {
    std::string_view method;
    Header origin, fetch_site;
    ParkedBytesRefusal refusal;
  } cases[] = {{"GET", absent, absent, none},
               {"GET", "kestrelvane://localhost", absent, none},
               {"GET", absent, "same-origin", none},
               {"GET", "kestrelvane://localhost", "same-origin", none},
               {"HEAD", absent, absent, method},
               {"POST", absent, absent, method},
               {"POST", "kestrelvane://localhost", "same-origin", method},
               {"OPTIONS", "null", absent, method},
               {"get", absent, absent, method},
               {"", absent, absent, method},
               {"GET", "null", absent, requester},
               {"GET", "kestrelvane://localhost/", absent, requester},
               {"GET", "kestrelvane://other", absent, requester},
               {"GET", "http://localhost", absent, requester},
               {"GET", "", absent, requester},
               {"GET", absent, "same-site", requester},
               {"GET", absent, "cross-site", requester},
               {"GET", absent, "none", requester},
               {"GET", "kestrelvane://localhost", "cross-site", requester},
               {"GET", "null", "same-origin", requester}};
  for (const auto& c : cases)
    EXPECT_EQ(parked_bytes_refusal(c.method, c.origin, c.fetch_site), c.refusal)
        << c.method << " origin " << c.origin.value_or("(none)") << " site " << c.fetch_site.value_or("(none)");
}

ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t length) {
  return ByteVector(bytes.begin() + from, bytes.begin() + from + length);
}

TEST(PageBytes, ParkedBytesAreServedOnceAndOnlyToTheirPageLoad) {
  ParkedBytesStore store;
  store.park("a", 1, numbered_bytes(3));
  store.park("b", 2, numbered_bytes(4));
  store.park("c", 3, numbered_bytes(5));
  EXPECT_EQ(store.take_part("a", 0), (ParkedPart{numbered_bytes(3), 0}));
  EXPECT_EQ(store.take_part("a", 0), std::nullopt);  // a ticket serves once
  EXPECT_EQ(store.take_part("unknown", 0), std::nullopt);
  // A new page load drops the bytes of the earlier ones, not its own.
  store.drop_pages_before(3);
  EXPECT_EQ(store.take_part("b", 0), std::nullopt);
  store.drop("nothing");
  EXPECT_EQ(store.count(), 1u);
  store.drop("c");  // never fetched, dropped when its time is up
  EXPECT_EQ(store.take_part("c", 0), std::nullopt);
  EXPECT_EQ(store.count(), 0u);
}

// Each part of a block is served once, in order: a request must start where
// the part served last ended, else it names no part and is not found (the
// block stays for the request that does). The block leaves with its last part.
TEST(PageBytes, ParkedPartsAreServedOnceInOrderAndTheBlockLeavesWithTheLast) {
  constexpr std::size_t NO_PART = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t MAX = 4;
  struct Ask {
    std::size_t from;
    std::optional<std::pair<std::size_t, std::size_t>> served;  // the part's offset and length, or not found
  };
  const auto part = [](std::size_t from, std::size_t length) { return std::make_pair(from, length); };
  const struct {
    const char* what;
    std::size_t size;
    std::vector<Ask> asks;
    bool kept;
  } cases[] = {
      {"every part in turn", 10, {{0, part(0, 4)}, {4, part(4, 4)}, {8, part(8, 2)}, {8, {}}, {0, {}}}, false},
      {"a part asked for again", 10, {{0, part(0, 4)}, {0, {}}, {4, part(4, 4)}, {4, {}}}, true},
      {"parts asked for ahead of their turn", 10, {{4, {}}, {8, {}}, {0, part(0, 4)}, {8, {}}}, true},
      {"the block's length before and after its last part", 8,
       {{8, {}}, {0, part(0, 4)}, {4, part(4, 4)}, {8, {}}}, false},
      {"past the end, and an unreadable offset", 10, {{11, {}}, {NO_PART, {}}, {0, part(0, 4)}}, true},
      {"a block of one part", 3, {{0, part(0, 3)}, {0, {}}}, false},
      {"an empty block", 0, {{0, part(0, 0)}, {0, {}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParkedBytesStore store;
    const ByteVector block = numbered_bytes(c.size);
    store.park("t", 1, block);
    for (const Ask& ask : c.asks) {
      std::optional<ParkedPart> expected;
      if (ask.served) {
        const auto [from, length] = *ask.served;
        expected = ParkedPart{slice(block, from, length), c.size - from - length};
      }
      EXPECT_EQ(store.take_part("t", ask.from, MAX), expected) << "from " << ask.from;
    }
    EXPECT_EQ(store.count(), c.kept ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kestrelvane

#include "local_tls/events.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/page_json.hpp"

namespace kestrelvane::local_tls {
namespace {

using json = kestrelvane::json;

TEST(TransportEvents, JsonShapes) {
  EXPECT_EQ(to_json(StreamEvent::end()), json::parse(R"({"event":"end"})"));
  json chunk = to_json(StreamEvent::chunk("A"));
  bytes_to_base64(chunk);
  EXPECT_EQ(chunk, json::parse(R"({"event":"chunk","data":{"bytesBase64":"QQ=="}})"));
  EXPECT_EQ(to_json(WsEvent::open()), json::parse(R"({"event":"open"})"));
  EXPECT_EQ(to_json(WsEvent::closed(4001, "bye")), json::parse(R"({"event":"closed","data":{"code":4001,"reason":"bye"}})"));
  EXPECT_EQ(to_json(WsEvent::text("t")), json::parse(R"({"event":"text","data":{"message":"t"}})"));
  EXPECT_EQ(to_json(WsEvent::part("p")), json::parse(R"({"event":"part","data":{"message":"p"}})"));
}

TEST(TransportEvents, PiecesOfATextEndBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t length;
  };
  const Case cases[] = {
      {"abc", 5, 3},                              // short enough as it is
      {"abcdef", 4, 4},                           // plain ASCII cuts at the limit
      {"ab\xC3\xA9" "cd", 3, 2},                // not inside a two-byte character
      {"a\xE2\x82\xAC" "b", 2, 1},             // nor a three-byte one
      {"a\xF0\x9D\x84\x9E" "b", 4, 1},        // nor a four-byte one
      {"a\xF0\x9D\x84\x9E" "b", 5, 5},        // a cut right after one is fine
      {"\x80\x80\x80\x80\x80\x80", 5, 5},   // no UTF-8 at all: the limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_piece_length(c.text, c.limit), c.length) << c.text << " / " << c.limit;
  }
}

}  // namespace
}  // namespace kestrelvane::local_tls

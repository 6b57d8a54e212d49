#include "lib/page_answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "lib/base64.hpp"
#include "lib/page_json.hpp"
#include "lib/testing/numbered_bytes.hpp"

namespace kestrelvane {
namespace {

// The text of an answer that parks nothing (no ticket maker, as when the
// random source fails), with sections from `inline_limit` bytes up.
std::string unparked_answer_text(json value, std::size_t inline_limit = INLINE_BYTES_LIMIT) {
  return page_answer(std::move(value), nullptr, PARKED_BYTES_LIMIT, inline_limit).text;
}

TEST(PageAnswer, AnswerTextKeepsSmallBytesInlineAndSendsLargeOnesAfterTheJson) {
  json value{{"small", page_bytes(std::string(3, 'x'))},
             {"large", page_bytes(std::string(10, 'y'))},
             {"list", json::array({page_bytes(std::string(11, 'z')), "\n"})},
             {"t", "\xc3\xa9"}};
  const std::string text = unparked_answer_text(value, 10);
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

TEST(PageAnswer, AnswerTextWithoutLargeBytesIsPlainJson) {
  const std::string text = unparked_answer_text(json{{"b", page_bytes("hi")}, {"e", page_bytes("")}});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(text), json::parse(R"({"b":"aGk=","e":""})"));
  // An empty value at a limit of zero still gets its (empty) section.
  EXPECT_EQ(unparked_answer_text(json{{"e", page_bytes("")}}, 0), "{\"e\":{\"__kvBytes\":0}}\n");
}

TEST(PageAnswer, PageTextIsAsciiAndSurvivesBrokenUtf8) {
  const json broken{{"m", "\xc3\xa9 \xff"}};
  for (const std::string& text : {page_json_text(broken), unparked_answer_text(broken)}) {
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(json::parse(text)["m"], "\xc3\xa9 \xef\xbf\xbd");
  }
}

// Tickets "t0", "t1", ... in the order values are parked.
TicketMaker counting_tickets() {
  auto next = std::make_shared<int>(0);
  return [next] { return std::optional<std::string>("t" + std::to_string((*next)++)); };
}

TEST(PageAnswer, AnswerParksValuesFromTheLimitUpAndKeepsSmallerOnesAsText) {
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

TEST(PageAnswer, AnswerTakesOverTheParkedBytesWithoutACopy) {
  ByteVector body = numbered_bytes(PARKED_BYTES_LIMIT);
  const std::uint8_t* storage = body.data();
  PageAnswer answer = page_answer(json{{"ok", true}, {"value", {{"bodyBase64", page_bytes(std::move(body))}}}},
                                  counting_tickets());
  EXPECT_EQ(json::parse(answer.text), json::parse(R"({"ok":true,"value":{"bodyBase64":{"__kvParked":"t0"}}})"));
  ASSERT_EQ(answer.parked.size(), 1u);
  EXPECT_EQ(answer.parked[0].bytes.data(), storage);
  EXPECT_EQ(answer.parked[0].bytes.size(), PARKED_BYTES_LIMIT);
}

TEST(PageAnswer, AnswerAtTheDefaultLimitsAndWithoutTickets) {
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
  EXPECT_EQ(unparked.text, unparked_answer_text(value));
  json head_unparked = json::parse(unparked.text.substr(0, unparked.text.find('\n')));
  EXPECT_EQ(head_unparked["at"], json::parse(R"({"__kvBytes":1})"));
}

}  // namespace
}  // namespace kestrelvane

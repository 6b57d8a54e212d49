#include "lib/page_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace kestrelvane {
namespace {

TEST(PageBytes, Base64OfEveryTailLength) {
  const struct {
    std::string_view bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : cases) EXPECT_EQ(base64_text(std::string(c.bytes.data(), c.bytes.size())), c.text) << c.text;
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

}  // namespace
}  // namespace kestrelvane

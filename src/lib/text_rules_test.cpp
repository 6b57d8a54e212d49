#include "lib/text_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrelvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TextRules, CutsLinesAtLineFeedsDroppingTheCarriageReturn) {
  EXPECT_THAT(split_lines("a\r\nb\n\r\nlast"), ElementsAre("a", "b", "", "last"));
  EXPECT_THAT(split_lines("only\r"), ElementsAre("only\r"));  // no line feed follows
  EXPECT_THAT(split_lines(""), IsEmpty());
}

TEST(TextRules, TrimsUnicodeWhiteSpaceAndSplitsWords) {
  EXPECT_EQ(trim("\t \xC2\xA0 Wi-Fi 2\xE3\x80\x80\r\n"), "Wi-Fi 2");  // no-break and ideographic spaces
  EXPECT_EQ(trim(" \xE2\x80\x83 "), "");
  EXPECT_EQ(trim("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_THAT(words("  12\t25 \xE2\x80\x82 1500  connected  Wi-Fi 2 "),
              ElementsAre("12", "25", "1500", "connected", "Wi-Fi", "2"));
}

TEST(TextRules, DecodesInvalidUtf8AsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"Caf\xE9 Wi-Fi", "Caf" + fffd + " Wi-Fi"},               // Latin-1 byte
      {"\xE2\x82", fffd},                                         // cut-off sequence: one replacement
      {"a\xF0\x9F\x98", "a" + fffd},                              // cut-off four-byte sequence
      {"\xC0\xAF", fffd + fffd},                                  // overlong form: each byte
      {"\xED\xA0\x80", fffd + fffd + fffd},                       // surrogate
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_output(c.bytes), c.text) << c.text;
}

TEST(TextRules, AsciiCaseRulesLeaveOtherCharactersAlone) {
  EXPECT_EQ(ascii_lower("KestrelVane-\xC3\x84"), "kestrelvane-\xC3\x84");
  EXPECT_TRUE(equals_ignore_case("CONNECTED", "connected"));
  EXPECT_FALSE(equals_ignore_case("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
}  // namespace kestrelvane

/*
 * Pins down the cutting functions on literal inputs, one test for each function, with the weight
 * on edge cases: empty text, a missing separator and bytes that are not UTF-8.
 */
#include "platform/windows/netsh_text_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrelvane::platform::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NetshTextRules, CutsLinesAtLineFeedsDroppingTheCarriageReturn) {
  EXPECT_THAT(split_lines("a\r\nb\n\r\nlast"), ElementsAre("a", "b", "", "last"));
  EXPECT_THAT(split_lines("only\r"), ElementsAre("only\r"));  // no line feed follows
  EXPECT_THAT(split_lines(""), IsEmpty());
}

TEST(NetshTextRules, SplitsAtTheFirstColonOnly) {
  using Parts = std::pair<std::string_view, std::string_view>;
  // The blanks around the colon stay in the parts; trimming is left to the caller.
  EXPECT_EQ(split_first_colon("SSID : Lab:Bench 2"), (Parts{"SSID ", " Lab:Bench 2"}));
  EXPECT_EQ(split_first_colon(": orphan"), (Parts{"", " orphan"}));
  EXPECT_EQ(split_first_colon("key:"), (Parts{"key", ""}));
  EXPECT_EQ(split_first_colon("no colon here"), std::nullopt);
}

TEST(NetshTextRules, SplitsWordsAtUnicodeWhiteSpace) {
  // The bytes E2 80 82 are U+2002, a space three bytes long, found only by stepping through whole
  // characters.
  EXPECT_THAT(words("  12\t25 \xE2\x80\x82 1500  connected  Wi-Fi 2 "),
              ElementsAre("12", "25", "1500", "connected", "Wi-Fi", "2"));
  // C2 A0 is U+00A0, the no-break space.
  EXPECT_THAT(words(" \xC2\xA0 "), IsEmpty());
  // Bytes that are no UTF-8 are no white space: they stay inside a word.
  EXPECT_THAT(words("a\xC0\xA0" "b c"), ElementsAre("a\xC0\xA0" "b", "c"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

#include "lib/text_rules.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrelvane {
namespace {

const std::string R(REPLACEMENT_CHARACTER);

// Every way bytes can fail to be UTF-8, each with the text it repairs to:
// one U+FFFD per maximal invalid subpart, and the byte that broke a
// sequence read again as the start of the next.
TEST(TextRules, RepairsEachMaximalInvalidSubpartToOneReplacement) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      // well-formed text is kept as it is
      {"", ""},
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                      // three bytes
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},            // four bytes
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                      // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},                      // U+E000, just above them
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},              // U+10FFFF, the last code point
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                      // U+FFFD itself
      // truncated sequences: one replacement for what was there
      {"a\xE2\x82" "b", "a" + R + "b"},
      {"\xC3", R},
      {"\xE2\x82", R},
      {"a\xF0\x9F\x98", "a" + R},
      {"\xF0\x9F\x98" "x", R + "x"},
      {"\xC3\xC3\xA9", R + "\xC3\xA9"},                      // a new lead byte breaks the sequence
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},
      // overlong forms: their lead bytes start no well-formed sequence
      {"\xC0\xAF", R + R},
      {"\xC1\xBF", R + R},
      {"\xC0\xA0", R + R},                                   // an overlong space
      {"\xE0\x80\xAF", R + R + R},
      {"\xE0\x9F\xBF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      {"\xF0\x8F\xBF\xBF", R + R + R + R},
      // surrogates
      {"\xED\xA0\x80", R + R + R},
      {"\xED\xBF\xBF", R + R + R},
      {"\xED\xA0\x80\xED\xB0\x80", R + R + R + R + R + R},  // even as a pair
      // past U+10FFFF, and bytes that never occur in UTF-8
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
      {"\xFE", R},
      {"a\xFF" "b", "a" + R + "b"},
      {"Caf\xE9 Wi-Fi", "Caf" + R + " Wi-Fi"},               // a Latin-1 byte
      // lone continuation bytes: each its own
      {"\x80", R},
      {"\xBF\x80", R + R},
      {"a\x80\x80" "b", "a" + R + R + "b"},
      {"\xC3\xA9\xA9", "\xC3\xA9" + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repair_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
  }
}

TEST(TextRules, DecodesOneCharacterAtATime) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"\xE2\x82" "b", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xC0\xA0", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const DecodedCharacter read = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(read.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(read.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(read.valid, c.valid) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(decode_utf8_at("ab\xC3\xA9", 2).code_point, 0xE9u);
}

// Every Unicode scalar value, written in UTF-8 and in UTF-16LE, reads back
// as itself through the decoders, and is written as the JSON library writes
// the same character from its escape (surrogate pairs past U+FFFF).
TEST(TextRules, WritesEveryCharacterAsTheDecodersAndTheJsonLibraryReadIt) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;  // the surrogates are no characters
    char utf8[4] = {};
    const std::size_t length = static_cast<std::size_t>(encode_utf8(c, utf8) - utf8);
    ASSERT_EQ(length, utf8_length(c)) << std::hex << static_cast<std::uint32_t>(c);
    const DecodedCharacter read = decode_utf8_at(std::string_view(utf8, length), 0);
    ASSERT_TRUE(read.valid && read.code_point == c && read.length == length)
        << std::hex << static_cast<std::uint32_t>(c);

    std::uint8_t utf16[4] = {};
    const std::size_t bytes = static_cast<std::size_t>(encode_utf16le(c, utf16) - utf16);
    ASSERT_EQ(bytes, 2 * utf16_units(c)) << std::hex << static_cast<std::uint32_t>(c);
    const DecodedCharacter unit = decode_utf16le_at(std::span<const std::uint8_t>(utf16, bytes), 0);
    ASSERT_TRUE(unit.valid && unit.code_point == c && unit.length == bytes)
        << std::hex << static_cast<std::uint32_t>(c);

    // The JSON library's own reading of the same UTF-16 units, one in 61
    // characters and every one at the edges of the forms.
    if (c % 61 == 0 || length != utf8_length(c + 1) || length != utf8_length(c - 1) || (bytes == 4 && c % 1024 < 2)) {
      std::string escaped = "\"";
      for (std::size_t k = 0; k < bytes; k += 2) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04X", utf16[k] | (utf16[k + 1] << 8));
        escaped += hex;
      }
      ASSERT_EQ(nlohmann::json::parse(escaped + "\"").get<std::string>(), std::string(utf8, length))
          << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(TextRules, DecodesUtf16LittleEndianOneCharacterAtATime) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a letter", {0x41, 0x00}, U'A', 2, true},
      {"the last before the surrogates", {0xFF, 0xD7}, 0xD7FF, 2, true},
      {"the first after them", {0x00, 0xE0}, 0xE000, 2, true},
      {"a surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, 0x1F600, 4, true},
      {"the last pair", {0xFF, 0xDB, 0xFF, 0xDF}, 0x10FFFF, 4, true},
      {"the first pair", {0x00, 0xD8, 0x00, 0xDC, 0x41, 0x00}, 0x10000, 4, true},
      {"a high surrogate then a letter", {0x3D, 0xD8, 0x41, 0x00}, 0xFFFD, 2, false},
      {"two high surrogates", {0x3D, 0xD8, 0x3D, 0xD8}, 0xFFFD, 2, false},
      {"a high surrogate at the end", {0x3D, 0xD8}, 0xFFFD, 2, false},
      {"a high surrogate then one byte", {0x3D, 0xD8, 0x00}, 0xFFFD, 2, false},
      {"a low surrogate first", {0x00, 0xDE, 0x3D, 0xD8}, 0xFFFD, 2, false},
      {"one byte without its pair", {0x41}, 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const DecodedCharacter read = decode_utf16le_at(c.bytes, 0);
    EXPECT_EQ(read.code_point, c.code_point) << c.what;
    EXPECT_EQ(read.length, c.length) << c.what;
    EXPECT_EQ(read.valid, c.valid) << c.what;
  }
  const std::vector<std::uint8_t> text = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(decode_utf16le_at(text, 2).code_point, 0x1F600u);
}

// The JSON writer that makes every answer for the page repairs what it is
// given by its own decoder: both must follow the one rule. Random bytes,
// mostly pieces of UTF-8, from a fixed seed.
TEST(TextRules, RepairAgreesWithThePageAnswersWriter) {
  std::mt19937 random(20261216);
  const std::uint8_t pieces[] = {'a', ' ', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 9, '\0');
    for (char& c : bytes) c = static_cast<char>(pieces[random() % sizeof pieces]);
    const std::string repaired = repair_utf8(bytes);
    const std::string written =
        nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ("\"" + repaired + "\"", written) << testing::PrintToString(bytes);
    ASSERT_EQ(repair_utf8(repaired), repaired) << testing::PrintToString(bytes);
  }
}

TEST(TextRules, WhiteSpaceIsTheUnicodeWhiteSpaceSet) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  // Separators and formats that are no white space.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x7F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(TextRules, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\t \xC2\xA0 Wi-Fi 2\xE3\x80\x80\r\n"), "Wi-Fi 2");  // no-break and ideographic spaces
  EXPECT_EQ(trim(" \xE2\x80\x83 "), "");
  EXPECT_EQ(trim("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(trim("\xE2\x80\xA8x\xC2\x85"), "x");  // line separator, next line
  EXPECT_EQ(trim(""), "");
  // Bytes that are no UTF-8 are no white space, whatever they would spell.
  EXPECT_EQ(trim("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");
  EXPECT_EQ(trim(" x\xE2\x80 "), "x\xE2\x80");
  EXPECT_EQ(trim(" \x85 "), "\x85");
}

TEST(TextRules, AsciiCaseRulesLeaveOtherCharactersAlone) {
  EXPECT_EQ(ascii_lower("KestrelVane-\xC3\x84"), "kestrelvane-\xC3\x84");
  EXPECT_EQ(ascii_upper("patch-\xC3\xA4"), "PATCH-\xC3\xA4");
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");  // the neighbours of the letters
  EXPECT_EQ(ascii_upper("@[`{"), "@[`{");
  EXPECT_TRUE(equals_ignore_case("CONNECTED", "connected"));
  EXPECT_FALSE(equals_ignore_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(equals_ignore_case("connected", "connecte"));
  EXPECT_FALSE(equals_ignore_case("@", "`"));
  EXPECT_TRUE(starts_with_ignore_case("KestrelVane-Controllers", "kestrelvane"));
  EXPECT_FALSE(starts_with_ignore_case("Kestrel", "kestrelvane"));
}

}  // namespace
}  // namespace kestrelvane

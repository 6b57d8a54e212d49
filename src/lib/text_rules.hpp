#pragma once
// The program's text rules, in one place so that no two readers of the same
// bytes disagree: UTF-8 decoding with its one repair, the UTF-16 form the
// system credential stores keep a secret in, the white-space set and ASCII
// case. All texts are UTF-8; text from outside (a tool's output, a peer's
// bytes) goes through `repair_utf8` before any other rule sees it. The cuts
// by which the network shell's lines are read stand on these and live with
// its readers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrelvane {

// U+FFFD, the character that stands for bytes that are not UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// One character read from encoded bytes.
struct DecodedCharacter {
  char32_t code_point = 0;  // U+FFFD when not `valid`
  std::size_t length = 0;   // bytes read, at least 1
  bool valid = false;
};

// The character that starts at `at` (inside `text`). Bytes that do not
// start a well-formed sequence (truncated sequences, overlong forms,
// surrogates, code points past U+10FFFF, lone continuation bytes) read as
// one U+FFFD per maximal invalid subpart: the longest start of a
// well-formed sequence found there, or the one byte when none starts there.
// The next character then starts at the byte that broke the sequence.
DecodedCharacter decode_utf8_at(std::string_view text, std::size_t at);

// Whether `bytes` are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: unchanged when they are well-formed, otherwise
// with each maximal invalid subpart replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// How many bytes the UTF-8 form of `code_point` takes (1 to 4), and that
// form written from `out`, which gives back the end of what it wrote.
// `code_point` is a Unicode scalar value: one a decoder read as valid.
std::size_t utf8_length(char32_t code_point);
char* encode_utf8(char32_t code_point, char* out);

// UTF-16 with the low byte of each unit first (UTF-16LE), as the system
// credential stores keep a secret. The character that starts at byte `at`
// (inside `bytes`): one unit, or a surrogate pair of two. A surrogate
// without its partner reads as one invalid unit, and a last byte without
// its pair as one invalid byte.
DecodedCharacter decode_utf16le_at(std::span<const std::uint8_t> bytes, std::size_t at);

// How many UTF-16 units `code_point` takes (1, or 2 past U+FFFF), and its
// UTF-16LE bytes written from `out`, which gives back the end of what it
// wrote. `code_point` is a Unicode scalar value.
std::size_t utf16_units(char32_t code_point);
std::uint8_t* encode_utf16le(char32_t code_point, std::uint8_t* out);

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without white space at either end. An invalid sequence is no
// white space.
std::string_view trim(std::string_view text);

// A-Z to a-z (or a-z to A-Z); every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal after ASCII lower-casing of both.
bool equals_ignore_case(std::string_view a, std::string_view b);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

}  // namespace kestrelvane

/*
 * Converts between bytes and code points in UTF-8 and UTF-16LE, and builds a few text checks on
 * top. The decoders report a code point, the bytes it took and whether they were well formed; that
 * length is at least 1 even on failure, so a loop that adds it to its position ends. Checking,
 * repairing and trimming UTF-8 are such loops. Case handling works byte by byte and touches ASCII
 * letters only.
 */
#include "lib/text_rules.hpp"

namespace kestrelvane {
namespace {

// Bytes of 0x80 and above pass through unchanged, so changing the case of UTF-8 text cannot break
// a multi-byte character.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// `at` must lie inside `text`: the lead byte is read without a bounds check.
DecodedCharacter decode_utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // How many continuation bytes follow the lead, and the range the first of
  // them must lie in: narrower after E0 and F0 (no overlong forms), ED (no
  // surrogates) and F4 (nothing past U+10FFFF).
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // The length covers only the bytes accepted so far, so the offending byte is read again as a
    // possible lead: E2 82 41 fails with length 2, and the 41 then decodes as "A".
    if (at + k >= text.size() || byte(at + k) < lo || byte(at + k) > hi) return {0xFFFD, k, false};
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (byte(at + k) & 0x3F);
    // The narrowed range holds for the first continuation byte only.
    lo = 0x80;
    hi = 0xBF;
  }
  return {code_point, need + 1, true};
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const DecodedCharacter read = decode_utf8_at(bytes, at);
    if (!read.valid) return false;
    at += read.length;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t kept = 0;  // start of the well-formed run not yet copied
  std::size_t at = 0;
  while (at < bytes.size()) {
    const DecodedCharacter read = decode_utf8_at(bytes, at);
    if (!read.valid) {
      // For "a", FF, "b" this copies "a"; the replacement follows, and `kept` moves to 2, where
      // "b" starts.
      text.append(bytes.substr(kept, at - kept));
      text.append(REPLACEMENT_CHARACTER);
      kept = at + read.length;
    }
    at += read.length;
  }
  text.append(bytes.substr(kept));
  return text;
}

std::size_t utf8_length(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

// Returns the position after the last byte written. `out` needs room for utf8_length(code_point)
// bytes, and no terminator is added.
char* encode_utf8(char32_t code_point, char* out) {
  const auto put = [&out](char32_t bits) { *out++ = static_cast<char>(bits); };
  const std::size_t length = utf8_length(code_point);
  if (length == 1) {
    put(code_point);
    return out;
  }
  // The lead byte's marks: two, three or four high bits for as many bytes.
  static constexpr char32_t LEAD[] = {0, 0, 0xC0, 0xE0, 0xF0};
  // U+20AC has length 3: E0 | 0x2 gives E2, then the loop writes 82 and AC.
  put(LEAD[length] | (code_point >> (6 * (length - 1))));
  for (std::size_t k = length - 1; k-- > 0;) put(0x80 | ((code_point >> (6 * k)) & 0x3F));
  return out;
}

// `at` must not exceed the size, or the unsigned subtraction wraps. A lone last byte is ill-formed
// with length 1.
DecodedCharacter decode_utf16le_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  const auto unit = [&](std::size_t k) -> char32_t { return bytes[k] | (static_cast<char32_t>(bytes[k + 1]) << 8); };
  if (bytes.size() - at < 2) return {0xFFFD, 1, false};
  const char32_t first = unit(at);
  if (first < 0xD800 || first > 0xDFFF) return {first, 2, true};
  // A high surrogate, then a low one: the two make one character past U+FFFF.
  if (first > 0xDBFF || bytes.size() - at < 4) return {0xFFFD, 2, false};
  const char32_t second = unit(at + 2);
  // Only the first unit is consumed, so the second is decoded in its own right.
  if (second < 0xDC00 || second > 0xDFFF) return {0xFFFD, 2, false};
  // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  return {0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), 4, true};
}

std::size_t utf16_units(char32_t code_point) { return code_point < 0x10000 ? 1 : 2; }

// Writes two bytes, or four past U+FFFF, and returns the position after them.
std::uint8_t* encode_utf16le(char32_t code_point, std::uint8_t* out) {
  const auto put = [&out](char32_t unit) {
    *out++ = static_cast<std::uint8_t>(unit & 0xFF);
    *out++ = static_cast<std::uint8_t>(unit >> 8);
  };
  if (code_point < 0x10000) {
    put(code_point);
  } else {
    put(0xD800 + ((code_point - 0x10000) >> 10));
    put(0xDC00 + ((code_point - 0x10000) & 0x3FF));
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Scans forward once, since characters vary in length. Ill-formed bytes count as content and stay.
// The result views the caller's text, and is empty if all of it is white space.
std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = text.size();
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter read = decode_utf8_at(text, at);
    if (!read.valid || !is_white_space(read.code_point)) {
      // The size serves as "nothing found yet", as no character can start there.
      if (begin == text.size()) begin = at;
      end = at + read.length;
    }
    at += read.length;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty prefix matches every text.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestrelvane

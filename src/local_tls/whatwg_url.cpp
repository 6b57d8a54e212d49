/*
 * Splits a URL string into scheme, credentials, host, port, path, query and fragment in normalised
 * form, and joins them back into text. parse_whatwg_url moves one cursor from left to right over a
 * cleaned copy of the input and gives up with nullopt at the first part it cannot accept. The
 * scheme is read first because it decides which slashes count, how the host is read and which
 * encode set the query uses. A host goes through parse_host, which chooses between IPv6, IPv4,
 * domain and opaque forms and stores the serialised result. The only state that outlives a call is
 * the ICU handle cached in uts46.
 */
#include "local_tls/whatwg_url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uidna.h>

#include "lib/text_rules.hpp"

namespace kestrelvane::local_tls {
namespace {

using Bytes = std::string_view;

// Plain range tests do not depend on the locale, and bytes above 0x7F never match. The parameter
// is unsigned, so callers cast from char first.
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The argument must already have passed is_hex. Setting bit 0x20 folds upper case onto lower case,
// so 'F' (0x46) becomes 'f' (0x66) and yields 15.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The percent-encode sets of the standard, applied byte by byte to UTF-8.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The range from '[' to '^' also takes in the backslash and ']'.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Writes each byte that in_set selects as %XX with upper-case digits, so the two UTF-8 bytes of
// "é" become %C3%A9. None of the sets in use contains '%', so escapes already in the input pass
// through and are not encoded twice.
template <class InSet>
void append_encoded(std::string& out, Bytes in, InSet in_set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// A '%' without two hex digits after it is copied as it stands, so decoding cannot fail. The
// result may hold any byte, including NUL, so hosts are checked after this step.
std::string percent_decode(Bytes in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// -1 means the scheme has no default. No parsed port can equal it, so such schemes keep every
// explicit port.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// "file" has no default port but still follows the special rules, so it is named separately.
bool is_special(std::string_view scheme) { return default_port(scheme) != -1 || scheme == "file"; }

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied to the ASCII form of a domain. A '%' still present after decoding is refused here, while
// an opaque host may keep it.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x).
std::optional<std::uint64_t> parse_ipv4_number(Bytes in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  // A bare "0x" has no digits left after its prefix and counts as zero. A lone "0" never gets here
  // empty, because the octal branch needs two characters.
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Saturate: anything this large is refused by the range checks anyway.
    value = value > (1ull << 40) ? value : value * radix + digit;
  }
  return value;
}

// The result always has at least one element, even for empty input, so callers may use back()
// unchecked. The parts are views into the input, which must outlive them.
std::vector<Bytes> split(Bytes in, char sep) {
  std::vector<Bytes> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = in.find(sep, start);
    if (at == Bytes::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts. A last label of digits counts even if it is not a valid number: "a.09" returns true
// here, then parse_ipv4 refuses it as bad octal and the whole host fails instead of passing as a
// domain.
bool ends_in_a_number(Bytes domain) {
  std::vector<Bytes> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  Bytes last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(static_cast<unsigned char>(c)); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(Bytes in) {
  std::vector<Bytes> parts = split(in, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (Bytes part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave over: below 256 with four parts,
  // below 2^24 with two. "127.1" gives the numbers 127 and 1, and 1 + (127 << 24) is 127.0.0.1.
  // The check above for more than four parts keeps this shift from going negative.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets. piece is the index of the next 16-bit group to fill, and
// compress is the index just after the "::", or -1 while none has been seen.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(Bytes in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives -1, so lookahead needs no bounds checks.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // The separator after a group is consumed further down, so a colon here is the second of a
    // "::". Only one is allowed, since two would leave the number of zeros in each undecided.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal number of an IPv4 tail, so step
      // back and read them again. The tail fills two groups, so it must start at index 6 or lower.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A zero followed by another digit is a leading zero, which is refused here although
            // parse_ipv4 accepts it as octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is refused. "1::" passes because another colon
      // follows.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the groups written after "::" to the end and leaves zeros in the gap. "1::2" fills
  // indexes 0 and 2 with compress at 2 and piece at 3, so one swap moves the 2 from index 2 to
  // index 7. Without "::", all eight groups must be present.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Starting the best length at 1 means a lone zero group is never shortened, and the strict
  // comparison below keeps the first of two equally long runs.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past index 0 the previous group has already written its own colon, so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), HEX[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

const UIDNA* uts46() {
  // Opened once, on first use, and shared by later calls. A failed open is remembered as null, and
  // each host that needs ICU is then refused.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Domain to ASCII with the standard's settings: non-transitional processing,
// no STD3 rules, no hyphen checks, no DNS length checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lowered = ascii_lower(domain);
    // Plain ASCII only needs lower-casing, unless a label starts with "xn--": its Punycode must be
    // checked by ICU.
    bool punycode = false;
    for (Bytes label : split(lowered, '.'))
      if (label.substr(0, 4) == "xn--") punycode = true;
    if (!punycode) return lowered;
  }
  const UIDNA* idna = uts46();
  // The size limit keeps the lengths passed to ICU, including the buffer of four times the input
  // plus 64, within int32_t.
  if (!idna || domain.size() > 0x7FFFFFF) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  while (true) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the next round has a large enough buffer.
    // status and info are set up afresh each time, because ICU does nothing when handed a failed
    // status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // These errors concern label length, empty labels and hyphen placement, which the settings
    // above leave unchecked. Any other error bit refuses the domain.
    constexpr uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                 UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~IGNORED) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// On success fills url.host and url.host_kind. The order for special schemes matters: decoding
// comes first, so "a%2Fb" turns into "a/b" and is caught by the forbidden check, and the IPv4 test
// sees the final ASCII text.
bool parse_host(Bytes in, bool special, WhatwgUrl& url) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return false;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return false;
    url.host_kind = WhatwgUrl::HostKind::Ipv6;
    url.host = serialise_ipv6(*address);
    return true;
  }
  // Hosts of other schemes stay opaque: they are not decoded, lower-cased or tested for IPv4, only
  // checked and encoded.
  if (!special) {
    for (char c : in)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
    url.host.clear();
    append_encoded(url.host, in, in_c0_set);
    url.host_kind = in.empty() ? WhatwgUrl::HostKind::None : WhatwgUrl::HostKind::Opaque;
    return true;
  }
  auto ascii = domain_to_ascii(percent_decode(in));
  if (!ascii || ascii->empty()) return false;
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return false;
    url.host_kind = WhatwgUrl::HostKind::Ipv4;
    url.host = serialise_ipv4(*address);
    return true;
  }
  url.host_kind = WhatwgUrl::HostKind::Domain;
  url.host = std::move(*ascii);
  return true;
}

bool is_single_dot(Bytes s) { return s == "." || s == "%2e" || s == "%2E"; }
// Dot segments may be written with escapes, so ".%2E" counts as "..". The size test spares longer
// segments the lower-casing.
bool is_double_dot(Bytes s) {
  if (s.size() < 2 || s.size() > 6) return false;
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::string WhatwgUrl::host_for_url() const { return host_kind == HostKind::Ipv6 ? "[" + host + "]" : host; }

std::string WhatwgUrl::href() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_for_url();
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without this prefix, a path starting with "//" would be read back as an authority. "/.//a"
    // parses to the path "//a", and the "/." is dropped again on the next parse.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// There is no base URL, so relative input fails for want of a scheme. url is returned only at the
// end, so callers never see a half-filled result.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t first = 0, last = raw.size();
  while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20) --last;
  std::string s;
  s.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') s += raw[i];

  WhatwgUrl url;
  if (s.empty() || !is_alpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  std::size_t p = 1;
  while (p < s.size() && (is_alpha(static_cast<unsigned char>(s[p])) || is_digit(static_cast<unsigned char>(s[p])) ||
                          s[p] == '+' || s[p] == '-' || s[p] == '.'))
    ++p;
  if (p >= s.size() || s[p] != ':') return std::nullopt;
  // Lower-cased before use, because is_special, default_port and the "file" test compare with
  // lower-case names.
  url.scheme = ascii_lower(Bytes(s).substr(0, p));
  ++p;
  const bool special = is_special(url.scheme);
  const bool file = url.scheme == "file";
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  const std::size_t n = s.size();

  bool authority = false;
  if (special && !file) {
    while (p < n && is_slash(s[p])) ++p;
    authority = true;
  } else if (p + 1 < n && is_slash(s[p]) && is_slash(s[p + 1])) {
    p += 2;
    authority = true;
  }

  if (authority) {
    url.has_authority = true;
    std::size_t end = p;
    while (end < n && !is_slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
    Bytes auth = Bytes(s).substr(p, end - p);
    Bytes hostport = auth;
    if (!file) {
      // The last '@' ends the credentials, so earlier ones belong to them: "a@b@host" gives the
      // user name "a%40b". The first colon then separates name from password.
      std::size_t at = auth.rfind('@');
      if (at != Bytes::npos) {
        Bytes userinfo = auth.substr(0, at);
        hostport = auth.substr(at + 1);
        if (hostport.empty()) return std::nullopt;
        std::size_t colon = userinfo.find(':');
        append_encoded(url.username, userinfo.substr(0, colon), in_userinfo_set);
        if (colon != Bytes::npos) append_encoded(url.password, userinfo.substr(colon + 1), in_userinfo_set);
      }
    }
    Bytes host = hostport;
    std::optional<Bytes> port_text;
    if (!file) {
      // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" splits into "[::1]" and
      // "8080". For "file" nothing is split off, and a colon or '@' outside brackets makes
      // parse_host refuse the host.
      bool brackets = false;
      for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') brackets = true;
        if (hostport[i] == ']') brackets = false;
        if (hostport[i] == ':' && !brackets) {
          host = hostport.substr(0, i);
          port_text = hostport.substr(i + 1);
          break;
        }
      }
    }
    if (port_text && host.empty()) return std::nullopt;
    if (host.empty()) {
      if (special && !file) return std::nullopt;
      url.host_kind = WhatwgUrl::HostKind::None;
    } else {
      if (!parse_host(host, special, url)) return std::nullopt;
      if (file && url.host == "localhost") url.host.clear();
    }
    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so port cannot overflow however long the text is. Leading
        // zeros are harmless: "0080" is 80.
        if (port > 65535) return std::nullopt;
      }
      if (static_cast<int>(port) != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
    p = end;
  }

  if (!special && !authority && !(p < n && s[p] == '/')) {
    // An opaque path.
    std::size_t end = p;
    while (end < n && s[end] != '?' && s[end] != '#') ++end;
    append_encoded(url.path, Bytes(s).substr(p, end - p), in_c0_set);
    p = end;
  } else {
    std::vector<std::string> segments;
    bool has_path = true;
    // A special URL always gets a path: with nothing after the host, the loop below adds one empty
    // segment and the path becomes "/".
    if (special) {
      if (p < n && is_slash(s[p])) ++p;
    } else if (p < n && s[p] == '/') {
      ++p;
    } else {
      has_path = false;  // a non-special URL with an authority and nothing after it
    }
    while (has_path) {
      std::string buffer;
      std::size_t end = p;
      while (end < n && !is_slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
      append_encoded(buffer, Bytes(s).substr(p, end - p), in_path_set);
      bool slash = end < n && is_slash(s[end]);
      // The dot tests work on the encoded buffer, where "%2e" is still intact. A ".." with nothing
      // left to remove is ignored. As the last segment, ".." or "." leaves an empty one behind to
      // keep the trailing slash: "/a/b/.." becomes "/a/".
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (is_single_dot(buffer) && !slash) {
        segments.emplace_back();
      } else if (!is_single_dot(buffer)) {
        segments.push_back(std::move(buffer));
      }
      p = end;
      if (!slash) break;
      ++p;
    }
    for (const std::string& segment : segments) url.path += "/" + segment;
  }

  if (p < n && s[p] == '?') {
    std::size_t end = s.find('#', p + 1);
    if (end == std::string::npos) end = n;
    // Set even when nothing follows the '?', so href can tell an empty query from none and keeps
    // the '?'. The fragment below works the same way.
    url.query.emplace();
    append_encoded(*url.query, Bytes(s).substr(p + 1, end - p - 1), special ? in_special_query_set : in_query_set);
    p = end;
  }
  if (p < n && s[p] == '#') {
    url.fragment.emplace();
    // The fragment runs to the end of the input, and any further '#' stays in it as it is.
    append_encoded(*url.fragment, Bytes(s).substr(p + 1), in_fragment_set);
  }
  return url;
}

}  // namespace kestrelvane::local_tls

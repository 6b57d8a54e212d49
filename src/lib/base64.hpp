#pragma once
// Standard Base64 (RFC 4648 alphabet, padded, no line breaks): how the page
// reads every member that carries bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrelvane {

// The length of the Base64 text of `size` bytes.
constexpr std::size_t base64_length(std::size_t size) { return 4 * ((size + 2) / 3); }

std::string base64_text(std::string_view bytes);

// Appends the Base64 text of `bytes` to `out`, encoding straight into its
// storage: megabytes of body are written once, not built apart and copied.
// While encoding, `out` holds one byte more than the text (the encoder's
// closing NUL): a caller that reserves room so that `out` never grows by
// reallocation counts that byte too.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace kestrelvane

#pragma once
// The JSON text that the page reads: ASCII only, so that it is safe inside a
// script source, and written without leaving copies of itself behind, since
// it may carry a secret (a stored credential read back).
#include <string>

#include "lib/page_bytes.hpp"

namespace kestrelvane {

// Replaces every binary value inside `value` with its Base64 text: the value
// as a page sees it when its bytes travel inside the JSON text.
void bytes_to_base64(json& value);

// The JSON text of `value` with every binary value as Base64 text. ASCII
// only; broken UTF-8 from a peer is replaced. When writing fails half way
// (memory running out), what was written and the texts of `value` are zeroed
// before the exception leaves.
std::string page_json_text(json value);

// The JSON text of `value`, which holds no binary value any more, as
// page_json_text writes it. The text zeroes each buffer it grows out of; when
// writing fails half way, what was written is zeroed before the exception
// leaves (the texts of `value` are the caller's to zero).
std::string ascii_json_text(const json& value);

}  // namespace kestrelvane

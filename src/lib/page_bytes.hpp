#pragma once
// Bytes that a command answers or a channel carries (an HTTPS body, a stream
// chunk) travel inside the JSON value as a JSON binary value. The page reads
// every such member as standard Base64 text. How the text reaches the page
// is the host's choice: inside the JSON text, or, for large bytes, after it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrelvane {

using json = nlohmann::json;
using ByteVector = std::vector<std::uint8_t>;

// A JSON binary value holding `bytes` (copied, or taken over).
json page_bytes(std::string_view bytes);
json page_bytes(ByteVector&& bytes);

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_text(std::string_view bytes);

// Replaces every binary value inside `value` with its Base64 text: the value
// as a page sees it when its bytes travel inside the JSON text.
void bytes_to_base64(json& value);

// The JSON text of `value` with every binary value as Base64 text. ASCII
// only, so the text is safe inside a script source; broken UTF-8 from a peer
// is replaced.
std::string page_json_text(json value);

// The member that stands for bytes sent after the JSON text: {"__kvBytes": n},
// n counting the sections from 0.
inline constexpr std::string_view SECTION_MEMBER = "__kvBytes";
// Bytes below this size stay inside the JSON text.
inline constexpr std::size_t INLINE_BYTES_LIMIT = 48u * 1024u;

// A command answer for the page as one text: the JSON text (which holds no
// line feed), then for each binary value of at least `inline_limit` bytes a
// line feed and its Base64 text, in the order of their stand-ins. Megabytes of
// Base64 then never pass through a JSON writer or the page's JSON parser: the
// page slices each section out of the text and decodes it natively.
std::string page_answer_text(json value, std::size_t inline_limit = INLINE_BYTES_LIMIT);

}  // namespace kestrelvane

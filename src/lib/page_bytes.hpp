#pragma once
// Bytes that a command answers or a channel carries (an HTTPS body, a stream
// chunk) travel inside the JSON value as a JSON binary value. The page reads
// every such member as standard Base64 text. How the text reaches the page
// is the host's choice: inside the JSON text (page_json.hpp); after it, or
// for very large bytes parked in the host for the page to fetch from the
// host's own scheme (page_answer.hpp); or in one block beside a batch of
// channel messages (message_block.hpp).
#include <string_view>

#include "lib/json.hpp"

namespace kestrelvane {

// A JSON binary value holding `bytes` (copied, or taken over).
json page_bytes(std::string_view bytes);
json page_bytes(ByteVector&& bytes);

// The bytes of a binary value as text, for the Base64 writer.
inline std::string_view bytes_text(const ByteVector& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Rewrites the binary values inside `value`, depth first in document order;
// `replace` gives each one's stand-in from its json::binary_t, whose storage
// it may take. What it leaves of the bytes is zeroed as it goes (ByteVector):
// an answer's bytes may carry a secret (the tokens of a pairing or a
// session's refresh).
template <class Replace>
void replace_page_bytes(json& value, const Replace& replace) {
  if (value.is_binary()) {
    json stand_in = replace(value.get_binary());
    value = std::move(stand_in);
  } else if (value.is_structured()) {
    for (auto& member : value) replace_page_bytes(member, replace);
  }
}

}  // namespace kestrelvane

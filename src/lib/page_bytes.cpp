#include "lib/page_bytes.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace kestrelvane {
namespace {

std::string_view as_text(const json::binary_t& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Rewrites the binary values inside `value`, depth first in document order;
// `replace` gives each one's stand-in.
template <class Replace>
void replace_binaries(json& value, const Replace& replace) {
  if (value.is_binary()) {
    value = replace(value.get_binary());
  } else if (value.is_structured()) {
    for (auto& member : value) replace_binaries(member, replace);
  }
}

std::string ascii_text(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

json page_bytes(std::string_view bytes) {
  return json::binary(ByteVector(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size()));
}

// Appends the Base64 text of `bytes` to `out`, encoding straight into its
// storage: megabytes of body are written once, not built apart and copied.
static void append_base64(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  // EVP_EncodeBlock takes an int length; encode in slices that are a multiple of three.
  constexpr std::size_t SLICE = 3u * 1024u * 1024u;
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += SLICE) {
    std::size_t len = std::min(SLICE, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(len)));
  }
  out.resize(start + written);
}

json page_bytes(ByteVector&& bytes) { return json::binary(std::move(bytes)); }

std::string base64_text(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

void bytes_to_base64(json& value) {
  replace_binaries(value, [](const json::binary_t& bytes) { return json(base64_text(as_text(bytes))); });
}

std::string page_json_text(json value) {
  bytes_to_base64(value);
  return ascii_text(value);
}

std::string page_answer_text(json value, std::size_t inline_limit) {
  std::vector<json::binary_t> sections;
  replace_binaries(value, [&](json::binary_t& bytes) {
    if (bytes.size() < inline_limit) return json(base64_text(as_text(bytes)));
    sections.push_back(std::move(bytes));
    return json{{std::string(SECTION_MEMBER), sections.size() - 1}};
  });
  std::string text = ascii_text(value);
  std::size_t size = text.size();
  for (const auto& bytes : sections) size += 2 + 4 * ((bytes.size() + 2) / 3);
  text.reserve(size);
  for (auto& bytes : sections) {
    text += '\n';
    append_base64(text, as_text(bytes));
    json::binary_t().swap(bytes);  // the raw bytes are no longer needed
  }
  return text;
}

}  // namespace kestrelvane

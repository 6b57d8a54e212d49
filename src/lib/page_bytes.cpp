#include "lib/page_bytes.hpp"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kestrelvane {
namespace {

constexpr std::size_t ID_HEX_DIGITS = 32;

std::string random_id() {
  unsigned char bytes[ID_HEX_DIGITS / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a parked body id");
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string id;
  id.reserve(ID_HEX_DIGITS);
  for (unsigned char byte : bytes) {
    id += DIGITS[byte >> 4];
    id += DIGITS[byte & 0x0F];
  }
  return id;
}

bool is_id(std::string_view text) {
  return text.size() == ID_HEX_DIGITS &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view as_text(const json::binary_t& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Rewrites the binary values inside `value`; `replace` gives each one's stand-in.
template <class Replace>
void replace_binaries(json& value, const Replace& replace) {
  if (value.is_binary()) {
    value = replace(value.get_binary());
  } else if (value.is_structured()) {
    for (auto& member : value) replace_binaries(member, replace);
  }
}

}  // namespace

json page_bytes(std::string_view bytes) {
  return json::binary(ByteVector(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size()));
}

json page_bytes(ByteVector&& bytes) { return json::binary(std::move(bytes)); }

std::string base64_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int length; encode in slices that are a multiple of three.
  constexpr std::size_t SLICE = 3u * 1024u * 1024u;
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += SLICE) {
    std::size_t len = std::min(SLICE, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(len)));
  }
  out.resize(written);
  return out;
}

void bytes_to_base64(json& value) {
  replace_binaries(value, [](const json::binary_t& bytes) { return json(base64_text(as_text(bytes))); });
}

std::string ParkedBytes::park(std::uint64_t page, ByteVector bytes) {
  std::string id = random_id();
  std::lock_guard lock(mutex_);
  total_ += bytes.size();
  entries_.push_back({id, page, std::move(bytes)});
  // The newest entry always stays, however large: it is the one being answered.
  while (total_ > capacity_ && entries_.size() > 1) {
    total_ -= entries_.front().bytes.size();
    entries_.pop_front();
  }
  return id;
}

std::optional<ByteVector> ParkedBytes::take(std::string_view id) {
  if (!is_id(id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (found == entries_.end()) return std::nullopt;
  ByteVector bytes = std::move(found->bytes);
  total_ -= bytes.size();
  entries_.erase(found);
  return bytes;
}

void ParkedBytes::drop_pages_before(std::uint64_t page) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](Entry& e) {
    if (e.page >= page) return false;
    total_ -= e.bytes.size();
    return true;
  });
}

std::size_t ParkedBytes::parked_bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::string page_json_text(json value, std::uint64_t page, ParkedBytes& store, std::size_t inline_limit) {
  replace_binaries(value, [&](json::binary_t& bytes) {
    if (bytes.size() < inline_limit) return json(base64_text(as_text(bytes)));
    return json{{std::string(PARKED_BYTES_MEMBER), store.park(page, std::move(static_cast<ByteVector&>(bytes)))}};
  });
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace kestrelvane

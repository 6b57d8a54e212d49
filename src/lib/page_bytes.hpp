#pragma once
// Bytes that a command answers or a channel carries (an HTTPS body, a stream
// chunk) travel inside the JSON value as a JSON binary value. The page reads
// every such member as standard Base64 text; a host that can hand bytes to the
// page some cheaper way than Base64 inside JSON text does so for large ones.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrelvane {

using json = nlohmann::json;
using ByteVector = std::vector<std::uint8_t>;

// A JSON binary value holding `bytes`.
json page_bytes(std::string_view bytes);
json page_bytes(ByteVector&& bytes);

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_text(std::string_view bytes);

// Replaces every binary value inside `value` with its Base64 text: the value
// as a page sees it when its bytes travel inside the JSON text.
void bytes_to_base64(json& value);

// The member that stands for parked bytes in the page's JSON text:
// {"__kvBytes": "<id>"}, the id being 32 lower-case hex digits.
inline constexpr std::string_view PARKED_BYTES_MEMBER = "__kvBytes";
// Where the page fetches parked bytes, below the page's own origin.
inline constexpr std::string_view PARKED_BYTES_PATH = "/__kestrelvane/bytes/";
// Bytes below this size stay inline as Base64: a fetch of their own would
// cost more than the text.
inline constexpr std::size_t INLINE_BYTES_LIMIT = 48u * 1024u;

// Large bytes waiting for the page to fetch them, each under a random id
// that only the answer or message carrying it names, taken at most once.
// Bytes of a page that has been replaced are dropped, and when more than
// `capacity` bytes wait the oldest go first (a page that never fetches them
// must not hold memory for ever; its fetch of a dropped id fails). Thread-safe.
class ParkedBytes {
 public:
  explicit ParkedBytes(std::size_t capacity = 256u * 1024u * 1024u) : capacity_(capacity) {}

  std::string park(std::uint64_t page, ByteVector bytes);
  // The bytes under `id`, removed from the store; nothing for an unknown,
  // malformed or already taken id.
  std::optional<ByteVector> take(std::string_view id);
  // Drops whatever pages before `page` left behind.
  void drop_pages_before(std::uint64_t page);
  std::size_t parked_bytes() const;

 private:
  struct Entry {
    std::string id;
    std::uint64_t page;
    ByteVector bytes;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::size_t total_ = 0;
  std::size_t capacity_;
};

// The JSON text of `value` for the page: binary values shorter than
// `inline_limit` become Base64 text, longer ones are parked for page load
// `page` and written as {"__kvBytes": id}. ASCII only, so the text is safe
// inside a script source; broken UTF-8 from a peer is replaced.
std::string page_json_text(json value, std::uint64_t page, ParkedBytes& store,
                           std::size_t inline_limit = INLINE_BYTES_LIMIT);

}  // namespace kestrelvane

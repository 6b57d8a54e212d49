#include "lib/page_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lib/page_origin.hpp"
#include "lib/secure_memory.hpp"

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

// The JSON writer's output into a text that zeroes each buffer it grows out
// of: an answer may carry a secret (a stored credential read back), and a
// text that grows by reallocation would leave copies of its start behind.
class WipingTextOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingTextOutput(std::string& text) : text_(text) {}
  void write_character(char c) override { append_wiped(text_, std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override { append_wiped(text_, {s, length}); }

 private:
  std::string& text_;
};

// `value` as JSON text (what dump(-1, ' ', true, replace) writes), by the
// library's own writer.
std::string ascii_text(const json& value) {
  std::string text;
  try {
    nlohmann::detail::serializer<json> writer(std::make_shared<WipingTextOutput>(text), ' ',
                                              json::error_handler_t::replace);
    writer.dump(value, false, true, 0);
  } catch (...) {
    // Memory running out as the text grows: what was written of it goes
    // with the exception, and nobody above sees it to zero it.
    secure_wipe(text);
    throw;
  }
  return text;
}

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
  try {
    bytes_to_base64(value);
    return ascii_text(value);
  } catch (...) {
    // A text that fails half way is dropped, and with it the texts it was
    // written from, zeroed as a failed answer's are.
    secure_wipe_texts(value);
    throw;
  }
}

namespace {

// Writes `value` into `answer`, taking its binary values out.
void fill_page_answer(PageAnswer& answer, json& value, const TicketMaker& new_ticket, std::size_t park_limit,
                      std::size_t inline_limit) {
  std::vector<json::binary_t> sections;
  replace_binaries(value, [&](json::binary_t& bytes) {
    if (bytes.size() >= park_limit && new_ticket) {
      if (std::optional<std::string> ticket = new_ticket()) {
        json stand_in{{std::string(PARKED_MEMBER), *ticket}};
        answer.parked.push_back({std::move(*ticket), std::move(static_cast<ByteVector&>(bytes))});
        return stand_in;
      }
    }
    if (bytes.size() < inline_limit) return json(base64_text(as_text(bytes)));
    sections.push_back(std::move(bytes));
    return json{{std::string(SECTION_MEMBER), sections.size() - 1}};
  });
  std::string& text = answer.text;
  text = ascii_text(value);
  // Done with: its texts are zeroed before they go.
  secure_wipe_texts(value);
  std::size_t size = text.size();
  for (const auto& bytes : sections) size += 2 + 4 * ((bytes.size() + 2) / 3);
  reserve_wiped(text, size);
  for (auto& bytes : sections) {
    text += '\n';
    append_base64(text, as_text(bytes));
    json::binary_t().swap(bytes);  // the raw bytes are no longer needed
  }
}

// page_answer's work. Never inlined: what writing the answer leaves on the
// stack then lies below the frame of page_answer, which scrubs it.
[[gnu::noinline]] PageAnswer write_page_answer(json value, const TicketMaker& new_ticket, std::size_t park_limit,
                                               std::size_t inline_limit) {
  PageAnswer answer;
  try {
    fill_page_answer(answer, value, new_ticket, park_limit, inline_limit);
  } catch (...) {
    // A failure half way (memory running out, say) drops the answer: what
    // was written of it, and the texts it was written from, are zeroed as
    // an answer that leaves is.
    secure_wipe(answer.text);
    secure_wipe_texts(value);
    throw;
  }
  return answer;
}

}  // namespace

PageAnswer page_answer(json value, const TicketMaker& new_ticket, std::size_t park_limit, std::size_t inline_limit) {
  // The JSON writer escapes each text in a buffer of its own on the stack,
  // left there whether the answer is written or fails half way.
  try {
    PageAnswer answer = write_page_answer(std::move(value), new_ticket, park_limit, inline_limit);
    scrub_stack();
    return answer;
  } catch (...) {
    scrub_stack();
    throw;
  }
}

std::string page_answer_text(json value, std::size_t inline_limit) {
  return page_answer(std::move(value), nullptr, std::numeric_limits<std::size_t>::max(), inline_limit).text;
}

std::size_t take_page_bytes(json& value, ByteVector& block) {
  std::size_t taken = 0;
  replace_binaries(value, [&](json::binary_t& bytes) {
    ++taken;
    json stand_in{{std::string(BLOCK_MEMBER), json::array({block.size(), bytes.size()})}};
    append_page_bytes(block, std::move(static_cast<ByteVector&>(bytes)));
    return stand_in;
  });
  return taken;
}

void append_page_bytes(ByteVector& block, ByteVector&& bytes) {
  if (block.empty()) {
    block = std::move(bytes);
  } else {
    block.insert(block.end(), bytes.begin(), bytes.end());
  }
}

std::optional<std::string> parked_bytes_ticket() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string ticket;
  ticket.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    ticket += DIGITS[byte >> 4];
    ticket += DIGITS[byte & 0x0F];
  }
  return ticket;
}

std::optional<ParkedBytesRequest> parked_bytes_request(std::string_view path, std::optional<std::string_view> ticket,
                                                      std::optional<std::string_view> from) {
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(PARKED_BYTES_PATH)) return std::nullopt;
  // The folder itself is the one address of parked bytes: a longer path names no block.
  ParkedBytesRequest request{path == PARKED_BYTES_PATH ? ticket.value_or("") : std::string_view(), 0};
  if (!from) return request;
  const char* end = from->data() + from->size();
  auto [stop, error] = std::from_chars(from->data(), end, request.from);
  if (from->empty() || error != std::errc() || stop != end) request.from = std::numeric_limits<std::size_t>::max();
  return request;
}

ParkedBytesRefusal parked_bytes_refusal(std::string_view method, std::optional<std::string_view> origin,
                                        std::optional<std::string_view> fetch_site) {
  if (method != "GET") return ParkedBytesRefusal::method;
  if (origin && *origin != PAGE_ORIGIN) return ParkedBytesRefusal::requester;
  if (fetch_site && *fetch_site != "same-origin") return ParkedBytesRefusal::requester;
  return ParkedBytesRefusal::none;
}

void ParkedBytesStore::park(std::string ticket, std::uint64_t page, ByteVector bytes) {
  blocks_.insert_or_assign(std::move(ticket), Block{page, std::move(bytes)});
}

std::optional<ParkedPart> ParkedBytesStore::take_part(std::string_view ticket, std::size_t from, std::size_t max) {
  auto found = blocks_.find(ticket);
  if (found == blocks_.end()) return std::nullopt;
  Block& block = found->second;
  // Only the part that follows the last one served: none is served twice,
  // and none ahead of its turn.
  if (from != block.served) return std::nullopt;
  ByteVector& bytes = block.bytes;
  const std::size_t length = std::min(max, bytes.size() - from);
  ParkedPart part{{}, bytes.size() - from - length};
  if (part.left == 0 && from == 0) {
    part.bytes = std::move(bytes);  // the whole block in one part: handed over, not copied
  } else {
    part.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  block.served += length;
  if (part.left == 0) blocks_.erase(found);
  return part;
}

void ParkedBytesStore::drop(std::string_view ticket) {
  auto found = blocks_.find(ticket);
  if (found != blocks_.end()) blocks_.erase(found);
}

void ParkedBytesStore::drop_pages_before(std::uint64_t page) {
  std::erase_if(blocks_, [page](const auto& entry) { return entry.second.page < page; });
}

}  // namespace kestrelvane

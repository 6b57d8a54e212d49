/*
 * Makes random tickets and keeps the blocks parked under them. A block goes in through park and
 * leaves by its last part, by its ticket or by its page's age; in between, its `served` count is
 * the only offset that take_part accepts.
 */
#include "lib/parked_bytes_store.hpp"

#include <algorithm>

#include <openssl/rand.h>

namespace kestrelvane {

std::optional<std::string> parked_bytes_ticket() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string ticket;
  ticket.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    // High half first: 0xA3 becomes "a3".
    ticket += DIGITS[byte >> 4];
    ticket += DIGITS[byte & 0x0F];
  }
  return ticket;
}

void ParkedBytesStore::park(std::string ticket, std::uint64_t page, ByteVector bytes) {
  // Parking under a ticket already held replaces that block and starts its `served` at 0 again.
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
  // `from` equals `served`, which never passes the block's size, so the subtraction cannot wrap.
  // With 10 bytes and a `max` of 4, `from` 8 gives length 2 and nothing left.
  const std::size_t length = std::min(max, bytes.size() - from);
  ParkedPart part{{}, bytes.size() - from - length};
  if (part.left == 0 && from == 0) {
    part.bytes = std::move(bytes);  // the whole block in one part: handed over, not copied
  } else {
    part.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  block.served += length;
  // An empty block also ends here, after one empty part.
  if (part.left == 0) blocks_.erase(found);
  return part;
}

void ParkedBytesStore::drop(std::string_view ticket) {
  // The map's transparent comparison finds a string_view without building a string.
  auto found = blocks_.find(ticket);
  if (found != blocks_.end()) blocks_.erase(found);
}

void ParkedBytesStore::drop_pages_before(std::uint64_t page) {
  std::erase_if(blocks_, [page](const auto& entry) { return entry.second.page < page; });
}

}  // namespace kestrelvane

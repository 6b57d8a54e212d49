#pragma once
// The blocks of bytes the host parks for the page to fetch (a large command
// answer's bytes, a batch of channel messages' block), and the tickets that
// name them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/page_bytes.hpp"

namespace kestrelvane {

// A fresh unguessable ticket: 128 random bits as lowercase hex; nothing when
// the random source fails.
std::optional<std::string> parked_bytes_ticket();

// How long a command answer's parked blocks wait to be fetched (the answer
// rule of ParkedBytesStore).
inline constexpr unsigned PARKED_ANSWER_KEEP_SECONDS = 60;

// The page fetches parked bytes a part at a time, so that taking in a block
// of many megabytes is several short steps of the page's thread, not one
// long one.
inline constexpr std::size_t PARKED_PART_BYTES = 1024u * 1024u;

// One part of a parked block, and how many of the block's bytes follow it.
struct ParkedPart {
  ByteVector bytes;
  std::size_t left = 0;
  bool operator==(const ParkedPart&) const = default;
};

// Parked blocks of bytes, each handed out at most once, a part at a time in
// order, and only while the page load it was parked for is still shown. Not
// thread-safe: the host keeps it on one thread. A block and its parts are
// zeroed as they are let go, whatever rule lets them go (ByteVector): an
// answer's bytes may be a session's tokens.
//
// Every block leaves the store at the first of these; each who parks or
// drops one says in its own words which rule it follows:
//   - the taken rule: its last part has been taken (take_part);
//   - the page rule: a new page load has committed, which leaves every block
//     of an earlier page load with nobody to fetch it (drop_pages_before,
//     called by the host as the page commits);
//   - the answer rule, for a command answer's blocks (parked by the scheme
//     server): PARKED_ANSWER_KEEP_SECONDS after parking, fetched or not, so
//     that a page which stops listening cannot make the host hold them for
//     ever (drop, on the scheme server's timer);
//   - the given-up rule, for a command answer's blocks too: the page gave up
//     on the answer and will fetch no more of it (drop, on the page's
//     request to the scheme server);
//   - the batch rule, for the one block of a batch of channel messages
//     (parked by the page's channels): once the batch has settled, that is
//     once the page has run its messages or failed to, whatever of the block
//     it left unfetched (drop).
class ParkedBytesStore {
 public:
  void park(std::string ticket, std::uint64_t page, ByteVector bytes);
  // The part of the bytes under `ticket` that starts at `from`, at most
  // `max` bytes long; the block leaves the store with its last part. Nothing
  // when the ticket is unknown or served to its end, or `from` is not where
  // the part served last ended (0 for the first): a part already served, one
  // ahead of its turn, or none at all.
  std::optional<ParkedPart> take_part(std::string_view ticket, std::size_t from,
                                      std::size_t max = PARKED_PART_BYTES);
  void drop(std::string_view ticket);
  // Drops the bytes of every page load before `page`.
  void drop_pages_before(std::uint64_t page);

 private:
  struct Block {
    std::uint64_t page;
    ByteVector bytes;
    std::size_t served = 0;  // the bytes handed out so far, from the start
  };
  std::map<std::string, Block, std::less<>> blocks_;
};

}  // namespace kestrelvane

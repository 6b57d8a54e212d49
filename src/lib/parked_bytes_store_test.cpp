#include "lib/parked_bytes_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/testing/numbered_bytes.hpp"

namespace kestrelvane {
namespace {

TEST(ParkedBytesStore, TicketsAreLongRandomHex) {
  const std::optional<std::string> a = parked_bytes_ticket(), b = parked_bytes_ticket();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_TRUE(std::all_of(a->begin(), a->end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_NE(*a, *b);
}

ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t length) {
  return ByteVector(bytes.begin() + from, bytes.begin() + from + length);
}

// A block that is gone answers no offset, not even the one where its last
// part ended, at which a block still held answers with an empty part.
TEST(ParkedBytesStore, BytesAreServedOnceAndOnlyToTheirPageLoad) {
  ParkedBytesStore store;
  store.park("a", 1, numbered_bytes(3));
  store.park("b", 2, numbered_bytes(4));
  store.park("c", 3, numbered_bytes(5));
  store.park("d", 3, numbered_bytes(6));
  EXPECT_EQ(store.take_part("a", 0), (ParkedPart{numbered_bytes(3), 0}));
  EXPECT_EQ(store.take_part("a", 0), std::nullopt);  // a ticket serves once
  EXPECT_EQ(store.take_part("a", 3), std::nullopt);
  EXPECT_EQ(store.take_part("unknown", 0), std::nullopt);
  // A new page load drops the bytes of the earlier ones, not its own.
  store.drop_pages_before(3);
  EXPECT_EQ(store.take_part("b", 0), std::nullopt);
  store.drop("nothing");
  store.drop("c");  // never fetched, dropped when its time is up
  EXPECT_EQ(store.take_part("c", 0), std::nullopt);
  EXPECT_EQ(store.take_part("d", 0), (ParkedPart{numbered_bytes(6), 0}));  // untouched by either drop
}

// Each part of a block is served once, in order: a request must start where
// the part served last ended, else it names no part and is not found (the
// block stays for the request that does, as each case's last asks show). The
// block leaves with its last part: after it, the offset where that part ended
// finds nothing, where a block still held would answer with an empty part.
TEST(ParkedBytesStore, PartsAreServedOnceInOrderAndTheBlockLeavesWithTheLast) {
  constexpr std::size_t NO_PART = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t MAX = 4;
  struct Ask {
    std::size_t from;
    std::optional<std::pair<std::size_t, std::size_t>> served;  // the part's offset and length, or not found
  };
  const auto part = [](std::size_t from, std::size_t length) { return std::make_pair(from, length); };
  const struct {
    const char* what;
    std::size_t size;
    std::vector<Ask> asks;
  } cases[] = {
      {"every part in turn", 10, {{0, part(0, 4)}, {4, part(4, 4)}, {8, part(8, 2)}, {10, {}}, {8, {}}, {0, {}}}},
      {"a part asked for again", 10, {{0, part(0, 4)}, {0, {}}, {4, part(4, 4)}, {4, {}}, {8, part(8, 2)}, {10, {}}}},
      {"parts asked for ahead of their turn", 10, {{4, {}}, {8, {}}, {0, part(0, 4)}, {8, {}}, {4, part(4, 4)}}},
      {"the block's length before and after its last part", 8, {{8, {}}, {0, part(0, 4)}, {4, part(4, 4)}, {8, {}}}},
      {"past the end, and an unreadable offset", 10, {{11, {}}, {NO_PART, {}}, {0, part(0, 4)}, {4, part(4, 4)}}},
      {"a block of one part", 3, {{0, part(0, 3)}, {3, {}}, {0, {}}}},
      {"an empty block", 0, {{0, part(0, 0)}, {0, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParkedBytesStore store;
    const ByteVector block = numbered_bytes(c.size);
    store.park("t", 1, block);
    for (const Ask& ask : c.asks) {
      std::optional<ParkedPart> expected;
      if (ask.served) {
        const auto [from, length] = *ask.served;
        expected = ParkedPart{slice(block, from, length), c.size - from - length};
      }
      EXPECT_EQ(store.take_part("t", ask.from, MAX), expected) << "from " << ask.from;
    }
  }
}

}  // namespace
}  // namespace kestrelvane

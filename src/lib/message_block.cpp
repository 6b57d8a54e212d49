/*
 * Gathers the binary values of successive messages into one growing block, leaving offsets and
 * lengths in the messages.
 */
#include "lib/message_block.hpp"

#include <string>

namespace kestrelvane {

std::size_t take_page_bytes(json& value, ByteVector& block) {
  std::size_t taken = 0;
  replace_page_bytes(value, [&](json::binary_t& bytes) {
    ++taken;
    // Built before the append, while the block's size is still this value's offset: with 70000
    // bytes gathered, "xyz" gets [70000, 3].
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

}  // namespace kestrelvane

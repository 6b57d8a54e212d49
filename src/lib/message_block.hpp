#pragma once
// The bytes of a batch of channel messages, carried in one block beside the
// messages' JSON text: the page fetches the block once, as bytes, and each
// message names its slices of it.
#include <cstddef>
#include <string_view>

#include "lib/page_bytes.hpp"

namespace kestrelvane {

// The member that stands for bytes carried in the block:
// {"__kvBlock": [offset, length]}.
inline constexpr std::string_view BLOCK_MEMBER = "__kvBlock";

// Moves the storage of every binary value inside `value` to the end of
// `block`, leaving in its place the stand-in that names its offset in
// `block` and its length. Depth first, in document order. Answers how many
// values it took (empty ones count too).
std::size_t take_page_bytes(json& value, ByteVector& block);

// Puts `bytes` at the end of `block`: its storage taken over when `block`
// is empty, copied otherwise.
void append_page_bytes(ByteVector& block, ByteVector&& bytes);

}  // namespace kestrelvane

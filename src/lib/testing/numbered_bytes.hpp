#pragma once
// Bytes for the tests of the page's bytes: each one told apart by where it
// stands, so that a slice out of place or a byte lost shows.
#include <cstddef>
#include <cstdint>

#include "lib/page_bytes.hpp"

namespace kestrelvane {

inline ByteVector numbered_bytes(std::size_t size) {
  ByteVector bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return bytes;
}

}  // namespace kestrelvane

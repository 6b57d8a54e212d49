/*
 * Wraps raw bytes as JSON binary values, copying from a view or taking over a buffer's storage.
 */
#include "lib/page_bytes.hpp"

namespace kestrelvane {

json page_bytes(std::string_view bytes) {
  return json::binary(ByteVector(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size()));
}

json page_bytes(ByteVector&& bytes) { return json::binary(std::move(bytes)); }

}  // namespace kestrelvane

/*
 * Writes Base64 directly into the tail of the caller's string with OpenSSL's EVP_EncodeBlock;
 * base64_text does the same starting from an empty string.
 */
#include "lib/base64.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace kestrelvane {

void append_base64(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()) + 1);
  // EVP_EncodeBlock takes an int length; encode in slices that are a multiple of three.
  constexpr std::size_t SLICE = 3u * 1024u * 1024u;
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += SLICE) {
    std::size_t len = std::min(SLICE, bytes.size() - at);
    // The closing NUL of a slice lands where the next slice begins and is overwritten; the last
    // one is cut off by the final resize.
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(len)));
  }
  out.resize(start + written);
}

std::string base64_text(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace kestrelvane

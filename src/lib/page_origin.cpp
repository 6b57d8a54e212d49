/*
 * Compares an address with the origin as a prefix, then looks at what follows.
 */
#include "lib/page_origin.hpp"

namespace kestrelvane {

bool is_page_origin_uri(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  if (!text.starts_with(PAGE_ORIGIN)) return false;
  text.remove_prefix(PAGE_ORIGIN.size());
  return text.empty() || text.front() == '/' || text.front() == '?' || text.front() == '#';
}

}  // namespace kestrelvane

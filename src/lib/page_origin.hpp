#pragma once
// The origin of the pages this host serves itself, and the one test of
// whether an address lies on it: the host's scheme, its command bridge, its
// downloads and its navigation policy all ask it.

#include <string_view>

namespace kestrelvane {

// The one origin of the pages this host serves itself; also the `Origin` that
// native requests carry when the page gave none.
inline constexpr std::string_view PAGE_ORIGIN = "kestrelvane://localhost";
inline constexpr std::string_view PAGE_SCHEME = "kestrelvane";

// Whether `uri` (nullptr counts as none) is the page origin or an address on it.
bool is_page_origin_uri(const char* uri);

}  // namespace kestrelvane

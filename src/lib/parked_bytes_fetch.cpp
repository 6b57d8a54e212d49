/*
 * Turns a request's path and headers into a ticket and an offset, and separately decides from its
 * method and headers whether it is refused. Neither function looks up a block or keeps state, and
 * the ticket returned is a view into the caller's text.
 */
#include "lib/parked_bytes_fetch.hpp"

#include <charconv>
#include <limits>

#include "lib/page_origin.hpp"

namespace kestrelvane {

std::optional<ParkedBytesRequest> parked_bytes_request(std::string_view path, std::optional<std::string_view> ticket,
                                                      std::optional<std::string_view> from) {
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(PARKED_BYTES_PATH)) return std::nullopt;
  // The folder itself is the one address of parked bytes: a longer path names no block.
  ParkedBytesRequest request{path == PARKED_BYTES_PATH ? ticket.value_or("") : std::string_view(), 0};
  if (!from) return request;
  const char* end = from->data() + from->size();
  auto [stop, error] = std::from_chars(from->data(), end, request.from);
  // An unsigned from_chars takes no sign or leading space and stops at the first non-digit: "1x"
  // parses as 1 but leaves `stop` short of `end`.
  if (from->empty() || error != std::errc() || stop != end) request.from = std::numeric_limits<std::size_t>::max();
  return request;
}

ParkedBytesRefusal parked_bytes_refusal(std::string_view method, std::optional<std::string_view> origin,
                                        std::optional<std::string_view> fetch_site) {
  if (method != PARKED_TAKE_METHOD && method != PARKED_DROP_METHOD) return ParkedBytesRefusal::method;
  // The whole Origin must match, so a trailing slash is refused.
  if (origin && *origin != PAGE_ORIGIN) return ParkedBytesRefusal::requester;
  if (fetch_site && *fetch_site != "same-origin") return ParkedBytesRefusal::requester;
  return ParkedBytesRefusal::none;
}

}  // namespace kestrelvane

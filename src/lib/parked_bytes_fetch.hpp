#pragma once
// How the page fetches parked bytes from the host's own scheme: the address
// and headers of its requests and answers, and which requests may take a
// part. The engine then carries the bytes as bytes, never as text.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrelvane {

// The folder of parked bytes on the page's origin. Requests in it are
// answered from the parked bytes only, never from the embedded assets (the
// page's build writes no dot folders).
inline constexpr std::string_view PARKED_BYTES_PATH = "/.kv-bytes/";
// Every part of every block is fetched from that one address, the request's
// headers naming the block and the part. The engine's web process keeps a
// little of each distinct address a page has fetched from for as long as
// the page lives: an address of its own for each block, ten or more a
// second with the camera live, made the web process grow for as long as
// the console ran.
inline constexpr std::string_view PARKED_TICKET_HEADER = "Kv-Parked-Ticket";
inline constexpr std::string_view PARKED_FROM_HEADER = "Kv-Parked-From";
// The answer's header that tells how many bytes follow the part it carries.
inline constexpr std::string_view PARKED_LEFT_HEADER = "Kv-Parked-Left";

// A request for parked bytes: the ticket, and where the part asked for starts.
struct ParkedBytesRequest {
  std::string_view ticket;
  std::size_t from = 0;
  bool operator==(const ParkedBytesRequest&) const = default;
};
// The request named by a path of the page's origin (the text after the
// origin) and the request's ticket and from headers (when it has them), when
// the path lies in the parked bytes' folder, else nothing. Only the folder
// itself names a block, by the ticket header (a missing one names none); the
// part starts at the from header's decimal digits, at 0 without it, and any
// other from names no part at all (`from` past every block). The ticket may
// be empty or unknown.
std::optional<ParkedBytesRequest> parked_bytes_request(std::string_view path, std::optional<std::string_view> ticket,
                                                      std::optional<std::string_view> from);

// The page's GET takes the next part of a block; its DELETE lets the whole
// block go (the page gave up on the answer it belongs to, and will fetch no
// more of it).
inline constexpr std::string_view PARKED_TAKE_METHOD = "GET";
inline constexpr std::string_view PARKED_DROP_METHOD = "DELETE";

// Why a request for parked bytes is refused before any block is looked at,
// so that it takes no part and drops nothing: a method other than those two
// (a HEAD took a part that nobody read), or a requester other than the page
// itself (a sandboxed frame's request took the part that the page then
// asked for in vain).
enum class ParkedBytesRefusal { none, method, requester };
// The refusal for a request with `method` and its Origin and Sec-Fetch-Site
// headers (when it has them). A header present must name the page: its
// origin, or "same-origin". An absent one counts as the page's own: the
// engine sends neither with the page's own requests to its scheme, and a
// request from any other origin that names a block carries an Origin (the
// ticket header is not one that a request without CORS may carry; a
// sandboxed frame's Origin is "null").
ParkedBytesRefusal parked_bytes_refusal(std::string_view method, std::optional<std::string_view> origin,
                                        std::optional<std::string_view> fetch_site);

}  // namespace kestrelvane

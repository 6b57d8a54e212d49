/*
 * Two tables pin down how a request for parked bytes is read and when it is refused. The first
 * feeds paths and headers to parked_bytes_request and compares the ticket and offset; the second
 * feeds methods and headers to parked_bytes_refusal. No store is involved, so an empty ticket or
 * an offset past every block counts here as an ordinary result.
 */
#include "lib/parked_bytes_fetch.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

namespace kestrelvane {
namespace {

TEST(ParkedBytesFetch, RequestPathsAndParts) {
  // The offset given for a `from` header that is present but is not wholly decimal digits, or is
  // too large for std::size_t. A missing header gives 0 instead.
  constexpr std::size_t NO_PART = std::numeric_limits<std::size_t>::max();
  using Header = std::optional<std::string_view>;
  const Header none;
  // Every block is asked for at the one address, its ticket and part in the headers.
  const struct {
    std::string_view path;
    Header ticket, from;
    // Two outcomes look alike but differ: nullopt means the path lies outside the folder, while an
    // empty ticket means it lies inside but names no block. "/.kv-bytes" without its last slash is
    // outside; "/.kv-bytes/abc" is inside, and its ticket header is ignored.
    std::optional<ParkedBytesRequest> request;
  } cases[] = {{"/.kv-bytes/", "abc", none, ParkedBytesRequest{"abc", 0}},
               {"/.kv-bytes/", "abc", "1048576", ParkedBytesRequest{"abc", 1048576}},
               {"/.kv-bytes/?x=1#f", "abc", "0", ParkedBytesRequest{"abc", 0}},
               {"/.kv-bytes/", "abc", "", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", "-1", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", "1x", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", " 1", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", "abc", "99999999999999999999999", ParkedBytesRequest{"abc", NO_PART}},
               {"/.kv-bytes/", none, none, ParkedBytesRequest{"", 0}},
               // A ticket in the address names no block.
               {"/.kv-bytes/abc?from=0", none, none, ParkedBytesRequest{"", 0}},
               {"/.kv-bytes/abc", "abc", none, ParkedBytesRequest{"", 0}},
               {"/.kv-bytes", "abc", none, std::nullopt},
               {"/index.html", "abc", "0", std::nullopt},
               {"/assets/.kv-bytes/", "abc", none, std::nullopt},
               {"", none, none, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(parked_bytes_request(c.path, c.ticket, c.from), c.request)
        << c.path << " ticket " << c.ticket.value_or("(none)") << " from " << c.from.value_or("(none)");
}

// Only the page's own GET may take a part. The engine sends the page's own
// requests to its scheme without Origin and Sec-Fetch-Site; another origin's
// request carries its Origin ("null" for a sandboxed frame).
TEST(ParkedBytesFetch, OnlyThePagesOwnGetMayTakeParkedBytes) {
  using Header = std::optional<std::string_view>;
  // Not called `none` as in the test above, because the using-declaration below brings in an
  // enumerator of that name, which here means "not refused".
  constexpr Header absent;
  using enum ParkedBytesRefusal;
  // The method is checked before the headers, so OPTIONS with Origin "null" expects `method`, not
  // `requester`. Methods match by exact case, which is why "get" and "delete" are refused. A
  // header that is present but empty is not an absent one: an Origin of "" is refused, as is a
  // good Origin beside a "cross-site" fetch site, since each header present must pass by itself.
  const struct {
    std::string_view method;
    Header origin, fetch_site;
    ParkedBytesRefusal refusal;
  } cases[] = {{"GET", absent, absent, none},
               {"GET", "kestrelvane://localhost", absent, none},
               {"GET", absent, "same-origin", none},
               {"GET", "kestrelvane://localhost", "same-origin", none},
               {"DELETE", absent, absent, none},
               {"DELETE", "kestrelvane://localhost", "same-origin", none},
               {"DELETE", "null", absent, requester},
               {"DELETE", "kestrelvane://other", "cross-site", requester},
               {"delete", "kestrelvane://localhost", absent, method},
               {"HEAD", absent, absent, method},
               {"POST", absent, absent, method},
               {"POST", "kestrelvane://localhost", "same-origin", method},
               {"OPTIONS", "null", absent, method},
               {"get", absent, absent, method},
               {"", absent, absent, method},
               {"GET", "null", absent, requester},
               {"GET", "kestrelvane://localhost/", absent, requester},
               {"GET", "kestrelvane://other", absent, requester},
               {"GET", "http://localhost", absent, requester},
               {"GET", "", absent, requester},
               {"GET", absent, "same-site", requester},
               {"GET", absent, "cross-site", requester},
               {"GET", absent, "none", requester},
               {"GET", "kestrelvane://localhost", "cross-site", requester},
               {"GET", "null", "same-origin", requester}};
  for (const auto& c : cases)
    EXPECT_EQ(parked_bytes_refusal(c.method, c.origin, c.fetch_site), c.refusal)
        << c.method << " origin " << c.origin.value_or("(none)") << " site " << c.fetch_site.value_or("(none)");
}

}  // namespace
}  // namespace kestrelvane

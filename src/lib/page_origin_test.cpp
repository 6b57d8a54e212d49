/*
 * Runs one table of addresses, null among them, through is_page_origin_uri and compares each
 * answer with the expected one. The accepted rows cover the bare origin and each character that
 * may follow it; the rest fail at the prefix or at the character after it.
 */
#include "lib/page_origin.hpp"

#include <gtest/gtest.h>

namespace kestrelvane {
namespace {

TEST(PageOrigin, OnlyTheOriginItselfAndItsAddressesCount) {
  struct Case {
    const char* uri;
    bool on_origin;
  };
  const Case cases[] = {
      {"kestrelvane://localhost", true},
      {"kestrelvane://localhost/", true},
      {"kestrelvane://localhost/index.html", true},
      {"kestrelvane://localhost?route=/alerts", true},
      {"kestrelvane://localhost#top", true},
      // A longer host that merely starts with the origin's.
      {"kestrelvane://localhost.example/index.html", false},
      {"kestrelvane://localhost:8080/index.html", false},
      {"kestrelvane://localhostx", false},
      {"kestrelvane://other/index.html", false},
      {"https://localhost/index.html", false},
      {"KESTRELVANE://localhost/", false},
      {"about:blank", false},
      {"", false},
      {nullptr, false},
  };
  // A null address has no text to print, so a failure names it "(none)".
  for (const Case& c : cases) EXPECT_EQ(is_page_origin_uri(c.uri), c.on_origin) << (c.uri ? c.uri : "(none)");
}

}  // namespace
}  // namespace kestrelvane

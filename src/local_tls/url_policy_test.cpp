/*
 * Pins down the controller URL policy with hand-picked URLs and hosts. Two helpers run the
 * validation and reduce its variant result to a target or a message, so the tests can compare
 * plain values. The last test calls the host check directly, without the parser in front of it.
 */
#include <gtest/gtest.h>

#include "local_tls/url_policy.hpp"
#include "local_tls/whatwg_url.hpp"

namespace kestrelvane::local_tls {
namespace {

// A refusal is recorded as a failure, and an empty target is returned so that the remaining checks
// of the test still run.
ControllerTarget accept(std::string_view url, std::initializer_list<std::string_view> schemes = {"https"}) {
  TargetOutcome outcome = validate_controller_url(url, schemes);
  if (auto* error = std::get_if<LocalTransportError>(&outcome)) {
    ADD_FAILURE() << url << " refused: " << error->message;
    return {};
  }
  return std::get<ControllerTarget>(outcome);
}

// An accepted URL gives the word "accepted" in place of a message, so the comparison in the table
// reports it together with the URL.
std::string refusal(std::string_view url, std::initializer_list<std::string_view> schemes = {"https"}) {
  TargetOutcome outcome = validate_controller_url(url, schemes);
  if (auto* error = std::get_if<LocalTransportError>(&outcome)) {
    EXPECT_EQ(error->code, "INVALID_URL");
    return error->message;
  }
  return "accepted";
}

const std::string INVALID(texts::URL_INVALID);
const std::string SCHEME(texts::URL_SCHEME);
const std::string CREDENTIALS(texts::URL_CREDENTIALS);
const std::string PRIVATE(texts::URL_NOT_PRIVATE);

TEST(ControllerUrlPolicy, AcceptedTargets) {
  ControllerTarget t = accept("https://192.168.4.1:8443/ops/ready");
  EXPECT_EQ(t.scheme, "https");
  EXPECT_EQ(t.host, "192.168.4.1");
  EXPECT_EQ(t.authority, "192.168.4.1:8443");
  EXPECT_EQ(t.port, 8443);
  EXPECT_EQ(t.path_and_query, "/ops/ready");
  EXPECT_EQ(t.url, "https://192.168.4.1:8443/ops/ready");

  // The default port disappears from authority and URL, but the port field still holds 443 for the
  // connection.
  t = accept("https://192.168.4.1:443/x");
  EXPECT_EQ(t.authority, "192.168.4.1");
  EXPECT_EQ(t.port, 443);
  EXPECT_EQ(t.url, "https://192.168.4.1/x");

  // The host loses its brackets, while the authority and the URL need them to tell the address
  // from the port.
  t = accept("https://[::1]:8443/x");
  EXPECT_EQ(t.host, "::1");
  EXPECT_EQ(t.authority, "[::1]:8443");
  EXPECT_EQ(t.url, "https://[::1]:8443/x");

  EXPECT_EQ(accept("https://Controller.LOCAL/").host, "controller.local");
  // With two parts, the last one fills the three remaining bytes: 0x7f is 127, and 1 becomes
  // 0.0.1.
  t = accept("https://0x7f.1/");
  EXPECT_EQ(t.host, "127.0.0.1");
  EXPECT_EQ(t.url, "https://127.0.0.1/");
  // An empty query is still a query, so its "?" is kept.
  EXPECT_EQ(accept("https://192.168.4.1/x?").path_and_query, "/x?");
  EXPECT_EQ(accept("https://192.168.4.1/x?a=1&b").path_and_query, "/x?a=1&b");
  EXPECT_EQ(accept("https://192.168.4.1").path_and_query, "/");
  EXPECT_EQ(accept("wss://localhost/ws/v1/events?ticket=abc", {"wss"}).url, "wss://localhost/ws/v1/events?ticket=abc");
  EXPECT_EQ(accept("wss://localhost:443/ws", {"wss"}).authority, "localhost");
  // The web platform's leniencies: surrounding blanks, tabs and newlines inside, extra slashes, backslashes.
  EXPECT_EQ(accept("  https://192.168.\t4.1/a\nb  ").url, "https://192.168.4.1/ab");
  // Surplus slashes and backslashes before the host are skipped. In the path, backslashes count as
  // slashes, so /a/../b shrinks to /b.
  EXPECT_EQ(accept("https:///\\10.0.0.2\\a\\..\\b").url, "https://10.0.0.2/b");
  // Dot segments are resolved and the non-ASCII letter is percent-encoded, but an escape already
  // present, such as %7e, is left alone.
  EXPECT_EQ(accept("HTTPS://10.1.2.3/%7e/./a/../é").url, "https://10.1.2.3/%7e/%C3%A9");
  EXPECT_EQ(accept("https://k\xC3\xB6nig.local/").host, "xn--knig-5qa.local");
  EXPECT_EQ(accept("https://:@10.0.0.1/").url, "https://10.0.0.1/");  // empty credentials are none
  EXPECT_EQ(accept("https://172.16.0.1").host, "172.16.0.1");
  EXPECT_EQ(accept("https://172.31.255.255").host, "172.31.255.255");
  // 192 * 2^24 + 168 * 2^16 + 4 * 256 + 1 is 3232236545.
  EXPECT_EQ(accept("https://3232236545/").host, "192.168.4.1");
  // ".local" has exactly six characters, the least length the name check allows.
  EXPECT_EQ(accept("https://.local/").host, ".local");
}

TEST(ControllerUrlPolicy, RefusedUrls) {
  struct Case {
    const char* url;
    std::string text;
  };
  const Case cases[] = {
      {"https://[fd00::1]/", PRIVATE},
      {"https://[::ffff:127.0.0.1]/", PRIVATE},
      {"https://controller.local./", PRIVATE},
      {"https://localhost./", PRIVATE},
      {"https://172.32.0.1/", PRIVATE},
      {"https://172.15.0.1/", PRIVATE},
      {"https://8.8.8.8/", PRIVATE},
      {"https://0.0.0.0/", PRIVATE},
      {"https://169.254.1.1/", PRIVATE},
      {"https://100.64.0.1/", PRIVATE},
      {"https://example.com/", PRIVATE},
      {"https://notlocal/", PRIVATE},
      {"https://user@8.8.8.8/", CREDENTIALS},
      {"https://:pw@192.168.4.1/", CREDENTIALS},
      {"https://192.168.4.1/#", CREDENTIALS},
      {"https://192.168.4.1/#frag", CREDENTIALS},
      {"http://192.168.4.1/", SCHEME},
      {"wss://192.168.4.1/", SCHEME},
      {"ftp://192.168.4.1/", SCHEME},
      {"mailto:someone@192.168.4.1", SCHEME},
      {"192.168.4.1/x", INVALID},
      {"", INVALID},
      {"https://", INVALID},
      {"https://192.168.4.1:99999/", INVALID},
      {"https://192.168.4.1:8a/", INVALID},
      {"https://1.2.3.4.5/", INVALID},
      {"https://1.2.3.09/", INVALID},
      {"https://exa mple.local/", INVALID},
      {"https://[::1/", INVALID},
      {"https://%zz.local/", INVALID},
      {"https://xn--a.local/", INVALID},
      {"https://user@/", INVALID},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.url), c.text) << c.url;
  // This address passes with https allowed, so the refusal comes from the caller's scheme list
  // alone.
  EXPECT_EQ(refusal("https://192.168.4.1/", {"wss"}), SCHEME);
}

TEST(ControllerUrlPolicy, PrivateLocalHosts) {
  // No parser has lowered these names, so the upper-case ones pass only because the check lowers
  // them itself.
  for (const char* host : {"10.0.0.1", "127.0.0.1", "127.255.255.255", "192.168.0.1", "172.16.0.1", "172.31.0.1", "::1",
                           "localhost", "LOCALHOST", "a.local", "A.Local", ".local"})
    EXPECT_TRUE(is_private_local_host(host)) << host;
  // "local" and "xlocal" lack the dot of ".local", and a trailing dot makes a different name. The
  // empty string is neither an address nor a name.
  for (const char* host : {"11.0.0.1", "172.32.0.1", "192.169.0.1", "::2", "fe80::1", "local", "xlocal", "localhost.",
                           "a.local.", "a.localx", ""})
    EXPECT_FALSE(is_private_local_host(host)) << host;
}

}  // namespace
}  // namespace kestrelvane::local_tls

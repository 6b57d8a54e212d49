// Holds the URL policy's parser to the web platform's: every input of a
// generated corpus must give the outcome that Node's built-in URL gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "local_tls/url_policy.hpp"
#include "local_tls/whatwg_url.hpp"

namespace kestrelvane::local_tls {
namespace {

using nlohmann::json;

// The list is built in three layers: fixed edge cases, each host with and without a port, then two
// batches of random combinations. The generator has a constant seed, so a failing input comes back
// on the next run of the same build.
std::vector<std::string> corpus() {
  const std::vector<std::string> schemes = {"https", "HTTPS", "hTTps", "http", "wss", "ws", "ftp", "file", "foo", "h-t.t+p"};
  const std::vector<std::string> separators = {"://", ":", ":/", ":\\\\", ":///", ":/\\", "://\\/"};
  // Repeated entries weight the random pick: three of these eleven are empty, so a good share of
  // the URLs gets past the credentials check. ":@" and "@" also count as no credentials, since
  // both name and password are empty.
  const std::vector<std::string> userinfos = {"", "", "", "user@", "u:p@", ":@", "@", "a@b@", "%40@", ":pass@", "us er@"};
  // Many entries spell one address differently: 0x7F000001, 2130706433 and 127.1 all mean
  // 127.0.0.1. 4294967295 is the largest value 32 bits hold, and 4294967296 is one too many.
  const std::vector<std::string> hosts = {
      "192.168.4.1", "0x7f.1", "127.1", "0177.0.0.1", "0x7F000001", "2130706433", "10.0.0.256", "1.2.3.4.5", "10.2.3.",
      "10.2.3..", "[::1]", "[::ffff:127.0.0.1]", "[0:0:0:0:0:0:0:1]", "[fd00::1]", "[::1", "[::1]]", "Controller.LOCAL",
      "controller.local.", "localhost", "LOCALHOST.", "ex%41mple.local", "k\xC3\xB6nig.local", "\xE2\x98\x83.local",
      "xn--n3h.local", "xn--a.local", "a..local", "%zz.local", "a b.local", "\xC3\x9F.local", "\xEF\xBC\xA1\xEF\xBC\xA2.local",
      "a\xC2\xAD.local", "172.16.0.1", "172.31.9.9", "172.32.0.1", "8.8.8.8", "0.0.0.0", "169.254.1.1", "", "09.1.1.1",
      "0x.0x.0", "10.0x100", "999999999999", "4294967295", "4294967296", "[1:2:3:4:5:6:7:8]", "[1::2::3]",
      "[::127.0.0.1]", "[v1.x]", "a<b.local", "a^b.local", "a|b.local", "%2e.local", "%00.local", "local", ".local",
      "-a-.local", "a_b.local", "xn--knig-5qa.local", "10.0.0.1%2e", "0X0A.1.2.3", "0xA.0xB.0xC.0xD", "10.00000001.1.1",
      "[::FFFF:10.0.0.1]", "[1:0:0:0:0:0:0:0]", "[0:0:1::]", "\xD8\xA7.local", "a.\xE2\x80\x8D.local", "LoCaLhOsT"};
  // 65535 is the highest port and 65536 the first that must fail. ":443" and ":0443" both give the
  // https default, which the written-back URL leaves out.
  const std::vector<std::string> ports = {"", "", "", ":", ":443", ":8443", ":0443", ":65535", ":65536", ":8a", ":-1", ":80"};
  const std::vector<std::string> paths = {"",       "/",     "/ops/ready", "/a/../b",  "/./x",  "/%2e%2E/x",     "\\a\\b",
                                          "/\xC3\xA9", "/a b", "/a\"<>`{}|^", "/..",   "//double", "/a/%2e", "/x/.%2E/"};
  const std::vector<std::string> queries = {"", "", "?", "?a=1&b", "?\xC3\xA9 '\"<>", "?x=/../"};
  const std::vector<std::string> fragments = {"", "", "", "#", "#frag"};

  std::vector<std::string> out;
  // The edge cases of the policy's own table.
  for (const char* fixed :
       {"https://192.168.4.1:8443/ops/ready", "https://192.168.4.1:443/x", "https://[::1]:8443/x", "https://[fd00::1]/x",
        "https://[::ffff:127.0.0.1]/x", "https://Controller.LOCAL/", "https://controller.local./", "https://localhost./",
        "https://0x7f.1/", "https://172.32.0.1/", "https://8.8.8.8/", "https://user@8.8.8.8/", "http://192.168.4.1/",
        "wss://192.168.4.1/", "https://192.168.4.1/#", "https://192.168.4.1/x?", "192.168.4.1/x", "", " ", "https:",
        "  https://10.0.0.1/a\tb\nc  ", "\x01https://10.0.0.1/\x1f", "https://10.0.\n0.1/", "mailto:a@10.0.0.1",
        "https://10.0.0.1?#", "foo://a b", "foo://[x]", "foo://a:1:2", "foo:/x/../y", "foo:x?y#z", "file:///x",
        "file://localhost/x", "file://a b/", "https://10.0.0.1:1\t0/"})
    out.push_back(fixed);
  // Every host with a plain https prefix.
  for (const auto& host : hosts)
    for (const auto& port : {std::string(""), std::string(":8443")}) out.push_back("https://" + host + port + "/p");
  // Random combinations, with blanks, tabs and newlines mixed in.
  std::mt19937 random(20261213);
  // The list must not be empty, because a remainder by zero is undefined. The generator is
  // captured by reference, so each pick moves the shared sequence on.
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // A position that does not split a UTF-8 sequence.
  auto boundary = [&](const std::string& s) {
    // The + 1 makes the end of the string a possible position. If the draw lands on a continuation
    // byte, such as index 2 in "k\xC3\xB6nig", the loop moves on to index 3. A split character
    // would be invalid UTF-8, on which the JSON dump of the corpus throws.
    std::size_t at = random() % (s.size() + 1);
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string url = pick(schemes) + pick(separators) + pick(userinfos) + pick(hosts) + pick(ports) + pick(paths) +
                      pick(queries) + pick(fragments);
    // Five of the eight values leave the URL as it is. The others add what a web URL parser
    // strips: blanks and a control character at the ends, or a tab or newline anywhere.
    switch (random() % 8) {
      case 0: url = "  " + url + " \x01"; break;
      case 1: url.insert(boundary(url), "\t"); break;
      case 2: url.insert(boundary(url), "\n"); break;
      default: break;
    }
    out.push_back(url);
  }
  // And as many that stay on the accepting path as far as the host decides.
  for (int i = 0; i < 3000; ++i)
    out.push_back("https://" + pick(hosts) + pick(ports) + pick(paths) + pick(queries));
  return out;
}

// What the policy must answer, derived from the reference parser's parts.
TargetOutcome expected_outcome(const json& ref) {
  if (!ref["ok"].get<bool>()) return transport_error(codes::INVALID_URL, texts::URL_INVALID);
  const std::string href = ref["href"];
  if (ref["protocol"] != "https:") return transport_error(codes::INVALID_URL, texts::URL_SCHEME);
  // The fragment is looked for in href because the platform's hash property is empty both for no
  // fragment and for a bare "#", while href keeps the "#".
  if (!ref["username"].get<std::string>().empty() || !ref["password"].get<std::string>().empty() ||
      href.find('#') != std::string::npos)
    return transport_error(codes::INVALID_URL, texts::URL_CREDENTIALS);
  std::string host = ref["hostname"];
  // The platform keeps the brackets of an IPv6 hostname, but the policy's host has none: "[::1]"
  // has five characters, and the middle three give "::1".
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (!is_private_local_host(host)) return transport_error(codes::INVALID_URL, texts::URL_NOT_PRIVATE);
  ControllerTarget target;
  target.scheme = "https";
  target.host = host;
  target.authority = ref["host"];
  target.url = href;
  // The reference port is empty when the URL names none or names the scheme's default, so empty
  // means 443. A parsed port is at most 65535 and fits the cast.
  target.port = ref["port"].get<std::string>().empty() ? 443 : static_cast<std::uint16_t>(std::stoi(ref["port"].get<std::string>()));
  target.path_and_query = href.substr(std::string("https://").size() + target.authority.size());
  return target;
}

// Turns an outcome into one line, so that two outcomes can be compared and printed alike. A field
// added to ControllerTarget must be added here too, or a difference in it goes unnoticed.
std::string describe(const TargetOutcome& outcome) {
  if (auto* error = std::get_if<LocalTransportError>(&outcome)) return error->code + ": " + error->message;
  const auto& t = std::get<ControllerTarget>(outcome);
  return "target " + t.scheme + " | " + t.host + " | " + t.authority + " | " + t.path_and_query + " | " + t.url + " | " +
         std::to_string(t.port);
}

TEST(UrlDifferential, AgreesWithTheWebPlatformsUrlParser) {
  const std::vector<std::string> inputs = corpus();
  const std::string input_file = ::testing::TempDir() + "url_corpus.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(input_file) << json(inputs).dump();
  const std::string command = std::string(KV_NODE_EXECUTABLE) + " " + KV_URL_REFERENCE_SCRIPT + " " + input_file;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The exit status is checked before the output is parsed, so a failed script is reported as such
  // and not as broken JSON.
  ASSERT_EQ(pclose(pipe), 0) << "node failed";
  const json reference = json::parse(output);
  // Results are matched to inputs by index alone, so the lengths must agree.
  ASSERT_EQ(reference.size(), inputs.size());

  int accepted = 0, mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const json& ref = reference[i];
    // The parser itself: success and, for the special schemes, the written-back URL.
    auto parsed = parse_whatwg_url(inputs[i]);
    // The written-back URL is compared for these five schemes only; for "file:" and unknown
    // schemes, success or failure is all that counts. The protocol is read only after "ok", since
    // a failed parse need not have one.
    bool special = ref["ok"].get<bool>() &&
                   std::set<std::string>{"http:", "https:", "ws:", "wss:", "ftp:"}.count(ref["protocol"].get<std::string>());
    // The order protects the dereference: href() is reached only when both sides parsed.
    bool parse_agrees = parsed.has_value() == ref["ok"].get<bool>() && (!special || parsed->href() == ref["href"]);
    // The policy.
    TargetOutcome expected = expected_outcome(ref);
    TargetOutcome actual = validate_controller_url(inputs[i], {"https"});
    bool policy_agrees = describe(actual) == describe(expected);
    // Counted from the reference's side, so a policy that refuses too much cannot lower the
    // number.
    if (std::holds_alternative<ControllerTarget>(expected)) ++accepted;
    if (!parse_agrees || !policy_agrees) {
      ++mismatches;
      ADD_FAILURE() << "input " << json(inputs[i]).dump() << "\n  reference: " << ref.dump()
                    << "\n  ours:      " << (parsed ? parsed->href() : std::string("(no parse)"))
                    << "\n  expected:  " << describe(expected) << "\n  actual:    " << describe(actual);
      // Stops at the 26th mismatch to keep the output readable. The accepted count then covers
      // only part of the corpus and may fall short as well.
      if (mismatches > 25) break;
    }
  }
  // The corpus must reach the accepting path often enough to mean something.
  EXPECT_GT(accepted, 1000);
  RecordProperty("corpus_size", static_cast<int>(inputs.size()));
  RecordProperty("accepted", accepted);
}

}  // namespace
}  // namespace kestrelvane::local_tls

/*
 * Compares what fixture_store() gives back with the files on disk under KV_ASSET_FIXTURE_DIR, then
 * drives answer_asset_request, which turns a request string and a policy into status, content
 * type, headers and body. Lookup and hashes are checked directly on the store; resolution, types
 * and headers are checked through whole answers. The last tests build small tables by hand around
 * Brotli streams made here, which reaches the error answers that the complete fixture cannot give.
 * The fixture tests only read the shared store, so they do not depend on their order.
 */
#include "lib/asset_store.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "lib/testing/asset_store_fixture.hpp"

namespace kestrelvane {
namespace {

namespace fs = std::filesystem;

// Computed independently (openssl dgst -sha256 -binary | base64) from the
// one inline script of help/index.html.
constexpr std::string_view HELP_INLINE_HASH = "'sha256-AMsT+wp35HUDehn+S6eAJbFJ2pLtJk3dmgkZarVelVY='";

// Since script-src stands last and has no closing semicolon, hashes added to it land at the very
// end. The expected header is therefore this text, a space and the hash.
constexpr std::string_view POLICY = "default-src 'self'; img-src 'self' data: blob:; script-src 'self'";

// Returns the whole file as bytes. Joining with an absolute path discards the left side, so both a
// name such as "index.html" and an absolute path from a directory walk work.
std::string fixture_file(const fs::path& relative) {
  // Binary mode keeps line ends and other control bytes as they are on disk, which the byte
  // comparisons depend on.
  std::ifstream in(fs::path(KV_ASSET_FIXTURE_DIR) / relative, std::ios::binary);
  // The ASSERT macros need a void function, so a file that cannot be opened is reported here and
  // the function goes on to return an empty string.
  EXPECT_TRUE(in) << relative;
  std::ostringstream out;
  // For an empty file this inserts nothing and sets the fail bit of `out`; str() still returns the
  // empty text.
  out << in.rdbuf();
  return std::move(out).str();
}

TEST(AssetStore, EveryFixtureFileRoundTripsToItsExactBytes) {
  const AssetStore& store = fixture_store();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KV_ASSET_FIXTURE_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Rebuilds the stored key from the disk path: a file assets/x.js below the fixture directory
    // becomes "/assets/x.js". generic_string() gives forward slashes on every platform.
    const std::string path = "/" + entry.path().lexically_relative(KV_ASSET_FIXTURE_DIR).generic_string();
    const auto bytes = store.get(path);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(*bytes, fixture_file(entry.path())) << path;
  }
  // The loop finds files that the store lacks; comparing the counts also finds records that have
  // no file on disk.
  EXPECT_EQ(store.records().size(), files);
  EXPECT_EQ(store.get("/robots.txt"), std::optional<std::string>(""));  // an empty file stays stored
}

TEST(AssetStore, LookupIsByExactPath) {
  const AssetStore& store = fixture_store();
  // Comparing addresses shows that find points into records() itself instead of giving a copy, and
  // that no two records share a path.
  for (const auto& record : store.records()) EXPECT_EQ(store.find(record.path), &record) << record.path;
  // Near misses: a cut-off name, other case, a missing or extra slash, an encoded character. find
  // treats them all as absent; decoding and fall-backs belong to answer_asset_request, which does
  // answer "/" and the encoded icon path.
  for (std::string_view absent : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                                  "/assets/missing.js", "/assets/index-Fx1Ab2Cd.j", "/kestrelvane%2Dicon.svg"}) {
    EXPECT_EQ(store.find(absent), nullptr) << absent;
    EXPECT_FALSE(store.get(absent).has_value()) << absent;
  }
}

TEST(AssetStore, HoldsTheScriptHashAndThePageHashes) {
  const AssetStore& store = fixture_store();
  EXPECT_EQ(store.script_hash(), FIXTURE_SCRIPT_HASH);
  // A SHA-256 digest has 32 bytes, so its Base64 text has 4 * ((32 + 2) / 3) = 44 characters. With
  // the 7 of "sha256-" and the two quotes that makes 53.
  EXPECT_EQ(store.script_hash().size(), 53u);
  EXPECT_TRUE(store.page_hashes("/index.html").empty());
  // Only the element without src counts; the commented-out one and <scripts> do not.
  ASSERT_EQ(store.page_hashes("/help/index.html").size(), 1u);
  // Indexing is valid only because the ASSERT before it ends the test when the list is empty.
  EXPECT_EQ(store.page_hashes("/help/index.html")[0], HELP_INLINE_HASH);
  // A file that is no page yields an empty list, not an error.
  EXPECT_TRUE(store.page_hashes("/assets/index-Fx1Ab2Cd.js").empty());
}

// Pairs a request, passed on exactly as written, with the file expected to answer it. The views
// point to string literals, so nothing has to own the text.
struct Resolution {
  std::string_view request;
  std::string_view served;  // fixture file whose bytes are answered
};

TEST(AssetStore, ResolvesRequestPaths) {
  const Resolution cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"kestrelvane://localhost", "index.html"},
      {"kestrelvane://localhost/", "index.html"},
      {"/index.html", "index.html"},
      {"/index", "index.html"},  // through the ".html" fall-back
      // Routes of the web user interface name no file and get the page.
      {"/settings", "index.html"},
      {"/settings/", "index.html"},
      {"/Operations", "index.html"},
      {"/operations/history?range=24h", "index.html"},
      {"/assets/missing.js", "index.html"},
      {"//", "index.html"},
      {"/%", "index.html"},
      {"/%zz", "index.html"},
      // Percent-decoding happens before the lookup.
      {"/kestrelvane%2Dicon.svg", "kestrelvane-icon.svg"},
      {"/kestrelvane%2dicon.svg", "kestrelvane-icon.svg"},
      {"/assets/read%20me.txt", "assets/read me.txt"},
      {"/%61ssets/index-Fx1Ab2Cd.js", "assets/index-Fx1Ab2Cd.js"},
      // Query, fragment and a whole URL play no part.
      {"/assets/index-Fx1Ab2Cd.js?v=3#top", "assets/index-Fx1Ab2Cd.js"},
      {"kestrelvane://localhost/kestrelvane-icon.svg?size=64", "kestrelvane-icon.svg"},
      {"/kestrelvane-icon.svg#frag", "kestrelvane-icon.svg"},
      {"/kestrelvane-icon.svg/", "kestrelvane-icon.svg"},  // one trailing "/" is removed
      // Fall-backs in order: exact, ".html", "/index.html", then the page.
      {"/about", "about.html"},
      {"/about/", "about.html"},
      {"/about/index", "about/index.html"},
      {"/help", "help/index.html"},
      {"/help/", "help/index.html"},
  };
  // Every row expects 200, even "/assets/missing.js": with an index.html in the store, an unknown
  // path gets the page. For "/help/" the slash goes first, then "/help" and "/help.html" miss and
  // "/help/index.html" matches. "/about" stops at "/about.html" although "/about/index.html"
  // exists too.
  for (const auto& c : cases) {
    const AssetResponse response = answer_asset_request(fixture_store(), c.request, POLICY);
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(response.body, fixture_file(c.served)) << c.request << " should serve " << c.served;
  }
}

// The type follows the file that is served, not the request: "/settings" has no extension, yet it
// is answered as HTML because index.html stands in for it.
TEST(AssetStore, AnswersCarryTheContentTypeOfTheFileServed) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/settings", "text/html; charset=utf-8"},
      {"/assets/index-Fx1Ab2Cd.js", "text/javascript"},
      {"/assets/index-Qz9Yx8Wv.css", "text/css"},
      {"/kestrelvane-icon.svg", "image/svg+xml"},
      {"/kestrelvane-icon-192.png", "image/png"},
      {"/assets/ph-Dk3Lm9Pq.webp", "image/webp"},
      {"/assets/brand/startup-reference-transparent-dark.webm", "video/webm"},
      {"/assets/brand/startup-v2-dark.mp4", "video/mp4"},
      {"/assets/inter-tight-latin-400-normal-Ab12Cd34.woff2", "font/woff2"},
      {"/assets/inter-tight-latin-400-normal-Ef56Gh78.woff", "font/woff"},
      {"/manifest.json", "application/json"},
      {"/robots.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [request, type] : cases) {
    EXPECT_EQ(answer_asset_request(fixture_store(), request, POLICY).content_type, type) << request;
  }
}

// Calls the type function directly, so the paths need not exist in the store. Case is ignored
// ("/A.PNG"), a dot in a directory name is no extension ("/dir.d/file"), and a name that is only
// an extension counts ("/.woff2"), unlike with std::filesystem::path::extension.
TEST(AssetStore, ContentTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.htm", "text/html; charset=utf-8"},   {"/A.PNG", "image/png"},
      {"/favicon.ico", "image/x-icon"},         {"/a.mjs", "text/javascript"},
      {"/photo.jpeg", "image/jpeg"},            {"/data.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/.woff2", "font/woff2"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(asset_content_type(path), type) << path;
}

TEST(AssetStore, PolicyHeaderOnHtmlOnlyAndOriginHeaderOnEveryFile) {
  // Each page gets the store-wide script hash; a page with inline scripts gets its own hashes
  // after it, as the "/help" row shows. The order matters, because the header is compared as text.
  const std::string page_policy = std::string(POLICY) + " " + std::string(FIXTURE_SCRIPT_HASH);
  const std::pair<std::string_view, std::string> html[] = {
      {"/", page_policy},
      {"/settings/", page_policy},
      {"/Operations", page_policy},
      {"/index", page_policy},
      {"/assets/missing.js", page_policy},
      {"/about", page_policy},
      {"/help", page_policy + " " + std::string(HELP_INLINE_HASH)},
  };
  for (const auto& [request, policy] : html) {
    const AssetResponse response = answer_asset_request(fixture_store(), request, POLICY);
    // Comparing with a one-element vector also fails when the header is sent twice, which a search
    // for the value would miss.
    EXPECT_EQ(header_values(response, "Content-Security-Policy"), std::vector<std::string>{policy}) << request;
    EXPECT_EQ(header_values(response, "Access-Control-Allow-Origin"), std::vector<std::string>{"kestrelvane://localhost"})
        << request;
  }
  for (const auto& record : fixture_store().records()) {
    // HTML records carry a policy and are covered by the table above; the rest of the records must
    // have none.
    if (asset_content_type(record.path).starts_with("text/html")) continue;
    const AssetResponse response = answer_asset_request(fixture_store(), record.path, POLICY);
    EXPECT_TRUE(header_values(response, "Content-Security-Policy").empty()) << record.path;
    EXPECT_EQ(header_values(response, "Access-Control-Allow-Origin"), std::vector<std::string>{"kestrelvane://localhost"})
        << record.path;
  }
}

TEST(AssetStore, ScriptSourcesJoinTheScriptDirectiveWherever) {
  const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};
  EXPECT_EQ(policy_with_script_sources("default-src 'self'; script-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'");
  // The hashes go directly after the last source, before the blank and the semicolon, and the
  // later directive stays as it was.
  EXPECT_EQ(policy_with_script_sources("script-src 'self' ; img-src data:", hashes),
            "script-src 'self' 'sha256-A' 'sha256-B' ; img-src data:");
  // script-src-elem only begins like script-src and must not be taken for it. With no real
  // script-src present, a new one is appended that starts from the sources of default-src.
  EXPECT_EQ(policy_with_script_sources("default-src 'self'; script-src-elem x", hashes),
            "default-src 'self'; script-src-elem x; script-src 'self' 'sha256-A' 'sha256-B'");
  // Scripts governed by default-src keep those sources and gain the hashes.
  EXPECT_EQ(policy_with_script_sources("default-src 'self' https://a.example; img-src data:", hashes),
            "default-src 'self' https://a.example; img-src data:; script-src 'self' https://a.example 'sha256-A' "
            "'sha256-B'");
  // Without either directive scripts are unrestricted; the policy stays.
  EXPECT_EQ(policy_with_script_sources("img-src data:", hashes), "img-src data:");
}

// Compresses test data into the form that the records hold.
std::string brotli(std::string_view bytes) {
  // `size` works both ways: it goes in as the capacity of the buffer and comes back as the length
  // actually written.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Cuts off the unused room; otherwise the zero bytes after the stream would count as part of it.
  out.resize(size);
  return out;
}

TEST(AssetStore, WithoutIndexHtmlUnknownPathsAreAnError) {
  // A table without records: lookups in it must miss cleanly, and there is no page left to fall
  // back to.
  const AssetTable empty{};
  const AssetStore nothing(empty);
  // The error text names the path after the query is dropped, escapes are decoded and slashes are
  // removed, so "/settings/" is reported as "settings". The root is reported as index.html.
  for (const auto& [request, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/", "asset not found: index.html"},
           {"/settings/", "asset not found: settings"},
           {"/kestrelvane%2Dicon.svg?x", "asset not found: kestrelvane-icon.svg"}}) {
    const AssetResponse response = answer_asset_request(nothing, request, POLICY);
    EXPECT_EQ(response.status, 500) << request;
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, text);
    EXPECT_TRUE(response.headers.empty());
  }

  // One stored script, no page: the script is served, everything else fails.
  const std::string script = "console.log(1);";
  const std::string compressed = brotli(script);
  // The record holds a raw pointer into `compressed`, which must therefore stay alive and
  // unchanged while the store is in use. The last value is the length after unpacking.
  const AssetRecord records[] = {{"/app.js", reinterpret_cast<const unsigned char*>(compressed.data()),
                                  compressed.size(), script.size()}};
  const AssetDisplacement displacements[] = {{0, 0}};
  const AssetTable one{records, 0, displacements, "", {}};
  const AssetStore store(one);
  const AssetResponse served = answer_asset_request(store, "/app.js", POLICY);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, script);
  const AssetResponse missing = answer_asset_request(store, "/settings", POLICY);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "asset not found: settings");
}

TEST(AssetStore, DamagedStreamIsNeverServed) {
  const std::string script = "console.log('a fairly long line of script text');";
  std::string compressed = brotli(script);
  // The stream is intact here, but the record claims one byte more than it unpacks to; the length
  // mismatch alone must make decompress give nothing.
  const AssetRecord wrong_size[] = {{"/index.html", reinterpret_cast<const unsigned char*>(compressed.data()),
                                     compressed.size(), script.size() + 1}};
  EXPECT_FALSE(AssetStore::decompress(wrong_size[0]).has_value());
  compressed.resize(compressed.size() / 2);
  // Takes the shortened length, so the stream ends midway while the claimed unpacked size is
  // right.
  const AssetRecord truncated{"/index.html", reinterpret_cast<const unsigned char*>(compressed.data()),
                              compressed.size(), script.size()};
  EXPECT_FALSE(AssetStore::decompress(truncated).has_value());
  const AssetDisplacement displacements[] = {{0, 0}};
  const AssetTable table{wrong_size, 0, displacements, "", {}};
  // The path is found, but its record cannot be unpacked. The answer is then an error, not a
  // partial page.
  EXPECT_EQ(answer_asset_request(AssetStore(table), "/", POLICY).status, 500);
}

}  // namespace
}  // namespace kestrelvane

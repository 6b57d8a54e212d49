/*
 * Turns a request from the web view into a response built from the compressed asset table. The
 * request is reduced to a decoded path, tried under several stored names through the perfect-hash
 * lookup, and the first record found is decompressed. HTML answers also get a policy header, made
 * by splicing script hashes into the configured policy text. The store keeps just a pointer to its
 * table, so the records and hash views handed out here stay valid only as long as that table's
 * data.
 */
#include "asset_store.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "lib/page_origin.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane {

namespace {

// A policy separates its parts by ASCII blanks; Unicode white space is no
// separator there.
std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The path part of what the web view handed over: a bare path, or a whole
// URL; the query and the fragment are dropped.
std::string_view path_part(std::string_view request) {
  request = request.substr(0, request.find_first_of("?#"));
  const auto scheme_end = request.find("://");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && request.find('/') > scheme_end) {
    const std::string_view rest = request.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  return request;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape ("%G1", a trailing "%") stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      // Both digits must be valid, as hex_value gives -1 for anything else. "%2F" becomes 2 * 16 +
      // 15 = 47, a slash; the output is not decoded a second time.
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// A directive's name and where its text ends inside the policy.
struct Directive {
  std::string_view name;
  std::string_view sources;
  std::size_t end;  // offset just past its last non-blank character
};

// Returns the first directive whose name matches, ignoring case; later duplicates are not looked
// at. The views in the result point into `policy`, which must outlive them.
std::optional<Directive> find_directive(std::string_view policy, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= policy.size()) {
    const auto semicolon = std::min(policy.find(';', start), policy.size());
    const std::string_view text = trim_blanks(policy.substr(start, semicolon - start));
    const auto name_end = std::min(text.find_first_of(" \t"), text.size());
    if (equals_ignore_case(text.substr(0, name_end), wanted)) {
      // Subtracting the pointers works because `text` is a view into `policy`. A blank part, whose
      // trimmed view has no data pointer, does not get here as long as `wanted` is not empty.
      const std::size_t end = static_cast<std::size_t>(text.data() + text.size() - policy.data());
      return Directive{text.substr(0, name_end), trim_blanks(text.substr(name_end)), end};
    }
    start = semicolon + 1;
  }
  return std::nullopt;
}

// Goes by content type, so "htm" and upper-case extensions count as HTML too.
bool is_html(std::string_view path) { return asset_content_type(path).starts_with("text/html"); }

}  // namespace

const AssetRecord* AssetStore::find(std::string_view path) const {
  const auto& records = table_->records;
  const std::size_t slot =
      asset_hash::lookup_slot(path, table_->hash_seed, table_->displacements, records.size());
  // An unknown path also hashes to some slot, so the stored path must be compared. The bounds
  // check catches an empty table, for which lookup_slot returns the slot count.
  if (slot >= records.size() || records[slot].path != path) return nullptr;
  return &records[slot];
}

std::optional<std::string> AssetStore::decompress(const AssetRecord& record) {
  std::string bytes(record.size, '\0');
  // Passes the buffer's capacity in and receives the number of bytes written. A stream that
  // decodes to fewer bytes than recorded is refused like a corrupt one.
  std::size_t decoded = bytes.size();
  const auto result = BrotliDecoderDecompress(record.compressed_size, record.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != record.size) return std::nullopt;
  return bytes;
}

std::optional<std::string> AssetStore::get(std::string_view path) const {
  const AssetRecord* record = find(path);
  if (record == nullptr) return std::nullopt;
  return decompress(*record);
}

std::span<const std::string_view> AssetStore::page_hashes(std::string_view page) const {
  for (const auto& entry : table_->page_hashes) {
    if (entry.page == page) return entry.hashes;
  }
  return {};
}

std::string_view asset_content_type(std::string_view path) {
  // The array size must follow the list: a smaller number does not compile, while a larger one
  // leaves blank entries that would match a name ending in a dot.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"webp", "image/webp"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"avif", "image/avif"},
      {"webm", "video/webm"},
      {"mp4", "video/mp4"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  // Only the last path segment is searched, so a dot in a directory name does not count:
  // "/v1.2/readme" has no extension. Without a slash, rfind's npos plus 1 wraps to 0 and the whole
  // path is the name.
  const auto name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot + 1);
    for (const auto& [ext, type] : types) {
      if (equals_ignore_case(ext, extension)) return type;
    }
  }
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> sources) {
  std::string added;
  for (const auto& source : sources) {
    added += ' ';
    added += source;
  }
  std::string result(policy);
  if (const auto script = find_directive(policy, "script-src")) {
    // Inserts ahead of the closing semicolon: in "script-src 'self'; img-src *" the offset is 17,
    // right after 'self'. With no sources the policy stays unchanged.
    result.insert(script->end, added);
  } else if (const auto fallback = find_directive(policy, "default-src")) {
    // Scripts fell under default-src; keep those sources and add the hashes.
    result = std::string(trim_blanks(policy));
    // The new directive needs a semicolon before it, or its text would be read as more sources of
    // the last directive.
    if (!result.empty() && result.back() != ';') result += ';';
    result += " script-src ";
    result += fallback->sources;
    result += added;
  }
  // With neither directive, scripts are unrestricted; a hash would only narrow them.
  return result;
}

AssetResponse answer_asset_request(const AssetStore& store, std::string_view request_path,
                                   std::string_view base_policy) {
  std::string path(path_part(request_path));
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Decoding comes after the query is cut and one trailing slash dropped, so an escaped "%3F"
  // stays part of the file name instead of starting a query.
  path = percent_decode(path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Routes of the web user interface name no file: they get the page, whose
  // script then shows the route.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  const AssetRecord* record = nullptr;
  for (const auto& candidate : candidates) {
    if ((record = store.find(candidate)) != nullptr) break;
  }
  std::optional<std::string> body;
  if (record != nullptr) body = AssetStore::decompress(*record);
  // Reached when even "/index.html" is not stored, or when the chosen record fails to decompress;
  // no further candidate is tried then.
  if (!body) return AssetResponse{500, "text/plain", {}, "asset not found: " + path};

  // The type comes from the record found, not from the request, so a route answered with the main
  // page is sent as HTML.
  AssetResponse response{200, std::string(asset_content_type(record->path)), {}, std::move(*body)};
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));
  if (is_html(record->path)) {
    std::vector<std::string_view> hashes;
    // An empty hash is skipped, since it would add only a stray blank to the policy.
    if (!store.script_hash().empty()) hashes.push_back(store.script_hash());
    for (const auto& hash : store.page_hashes(record->path)) hashes.push_back(hash);
    response.headers.emplace_back("Content-Security-Policy", policy_with_script_sources(base_policy, hashes));
  }
  return response;
}

}  // namespace kestrelvane

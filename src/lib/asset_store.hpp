#pragma once

// The web user interface, stored Brotli-compressed inside the executable and
// served to the web view by path. The table itself is generated at build time
// by kv_asset_store_generator (see cmake/EmbeddedAssets.cmake); this header is
// shared by the generator and the program so both agree on the table's form
// and on the lookup hash.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrelvane {

// One stored file.
struct AssetRecord {
  std::string_view path;         // absolute site path, e.g. "/assets/index-BXQJXW5R.js"
  const unsigned char* data;     // one Brotli stream
  std::size_t compressed_size;
  std::size_t size;              // bytes after decompression
};

// Displacement of one bucket of the perfect hash.
struct AssetDisplacement {
  std::uint32_t d0;
  std::uint32_t d1;
};

// The content-security-policy hashes of one page's inline scripts.
struct AssetPageHashes {
  std::string_view page;  // absolute path of the HTML file
  std::span<const std::string_view> hashes;
};

// The whole store as the build generated it. `records` is ordered by
// perfect-hash slot: record i is the only path that can land in slot i.
struct AssetTable {
  std::span<const AssetRecord> records;
  std::uint64_t hash_seed = 0;
  std::span<const AssetDisplacement> displacements;  // one per bucket
  std::string_view script_hash;                      // "'sha256-<base64>'"
  std::span<const AssetPageHashes> page_hashes;
};

// The product's table; defined by the generated library the executable links
// (kestrelvane_embedded_assets, or a fixture store in tests).
const AssetTable& embedded_asset_table();

// The build-time perfect hash (hash and displace): a key picks a bucket from
// its hash, and the bucket's displacement places it in its own slot. The
// generator searches seed and displacements; lookup is a hash and one compare.
namespace asset_hash {

constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix(h ^ key.size());
}

constexpr std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count) {
  return static_cast<std::size_t>((hash >> 32) % bucket_count);
}

constexpr std::size_t slot_of(std::uint64_t hash, AssetDisplacement d, std::size_t slot_count) {
  const std::uint64_t f1 = (hash & 0xffffffffULL) % slot_count;
  const std::uint64_t f2 = mix(hash) % slot_count;
  return static_cast<std::size_t>((f1 + std::uint64_t{d.d0} * f2 + d.d1) % slot_count);
}

// The only slot where `key` can be stored, or slot_count when the table is empty.
constexpr std::size_t lookup_slot(std::string_view key, std::uint64_t seed,
                                  std::span<const AssetDisplacement> displacements,
                                  std::size_t slot_count) {
  if (slot_count == 0 || displacements.empty()) return slot_count;
  const std::uint64_t h = key_hash(key, seed);
  return slot_of(h, displacements[bucket_of(h, displacements.size())], slot_count);
}

}  // namespace asset_hash

// Read-only view of a table; safe to share between threads. Files are
// decompressed on each `get`; no decompressed copy is kept.
class AssetStore {
 public:
  explicit AssetStore(const AssetTable& table) : table_(&table) {}

  // The record stored under exactly `path`, found in constant time.
  const AssetRecord* find(std::string_view path) const;
  // The decompressed bytes of the file stored under exactly `path`.
  std::optional<std::string> get(std::string_view path) const;
  static std::optional<std::string> decompress(const AssetRecord& record);

  std::span<const AssetRecord> records() const { return table_->records; }
  // The script's policy hash, "'sha256-<base64>'".
  std::string_view script_hash() const { return table_->script_hash; }
  // The inline-script hashes of the HTML file at `page` (empty when none).
  std::span<const std::string_view> page_hashes(std::string_view page) const;

 private:
  const AssetTable* table_;
};

// The content type served for a stored file, chosen by its extension.
std::string_view asset_content_type(std::string_view path);

// `policy` with `sources` appended to its script-src directive.
std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> sources);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to a request of the page's own origin. `request_path` is the
// request URL's path (a whole URL, a query or a fragment are tolerated and
// ignored); `base_policy` is the configured content-security policy, which
// HTML answers carry with the script hash and the page's own hashes added.
AssetResponse answer_asset_request(const AssetStore& store, std::string_view request_path,
                                   std::string_view base_policy);

}  // namespace kestrelvane

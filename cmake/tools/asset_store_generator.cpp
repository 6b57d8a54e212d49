// kv_asset_store_generator: turns the built web user interface into the
// embedded asset store.
//
//   kv_asset_store_generator <input folder> <output .cpp> <output .bin>
//                            [--symbol <name>] [--depfile <file>]
//
// Every file under the input folder is compressed as one Brotli stream
// (quality 11) and stored under its absolute site path. The streams go one
// after another into the .bin file, which the generated .cpp pulls into the
// object's read-only data with the assembler's .incbin, so a store of many
// megabytes compiles as fast as a small one. The .cpp holds the table: paths,
// stream offsets and sizes, the perfect hash, the script's content-security
// policy hash and the inline-script hashes of each HTML page.
//
// The build fails here, with a message, when the folder is no finished web
// user interface: no index.html, or not exactly one /assets/index-*.js.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include "lib/asset_store.hpp"
#include "lib/text_rules.hpp"

namespace fs = std::filesystem;
using kestrelvane::AssetDisplacement;

namespace {

constexpr const char* PROGRAM = "kv_asset_store_generator";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Asset {
  std::string path;  // "/assets/index-XXXX.js"
  fs::path file;
  std::string bytes;
  std::string compressed;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Failure("cannot read " + file.string());
  return std::move(out).str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  // Written beside and renamed, so an interrupted build leaves no torn output.
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw Failure("cannot write " + temporary.string());
  }
  fs::rename(temporary, file);
}

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> suffixes) {
  const std::string name = kestrelvane::ascii_lower(path);
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return name.ends_with(s); });
}

bool is_html(std::string_view path) { return ends_with_any(path, {".html", ".htm"}); }

// The page's entry script, as the web build names it.
bool is_entry_script(std::string_view path) {
  constexpr std::string_view prefix = "/assets/index-";
  return path.starts_with(prefix) && path.ends_with(".js") && path.size() > prefix.size() + 3 &&
         path.find('/', prefix.size()) == std::string_view::npos;
}

// --- Collecting and compressing -------------------------------------------

std::vector<Asset> collect(const fs::path& root, std::vector<fs::path>& folders) {
  std::vector<Asset> assets;
  folders.push_back(root);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      folders.push_back(it->path());
      continue;
    }
    if (!it->is_regular_file()) continue;
    Asset asset;
    asset.file = it->path();
    asset.path = "/" + it->path().lexically_relative(root).generic_string();
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

std::string compress(const Asset& asset) {
  const bool text = ends_with_any(asset.path, {".html", ".htm", ".js", ".mjs", ".css", ".svg", ".json", ".txt",
                                               ".map", ".webmanifest"});
  std::size_t size = BrotliEncoderMaxCompressedSize(asset.bytes.size());
  if (size == 0) size = asset.bytes.size() + 1024;  // only for empty or enormous input
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             asset.bytes.size(), reinterpret_cast<const std::uint8_t*>(asset.bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw Failure("Brotli compression failed for " + asset.path);
  }
  out.resize(size);

  // What the program will decompress must be exactly what was given.
  std::string check(asset.bytes.size(), '\0');
  std::size_t decoded = check.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &decoded,
                              reinterpret_cast<std::uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.bytes.size() || check != asset.bytes) {
    throw Failure("Brotli round trip failed for " + asset.path);
  }
  return out;
}

void compress_all(std::vector<Asset>& assets) {
  // Quality 11 is slow; the files are independent, so use every core.
  std::atomic<std::size_t> next{0};
  std::vector<std::string> errors(assets.size());
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < assets.size();) {
        try {
          assets[i].compressed = compress(assets[i]);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  for (const auto& error : errors) {
    if (!error.empty()) throw Failure(error);
  }
}

// --- Content-security-policy hashes ----------------------------------------

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Failure("SHA-256 failed");
  }
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// The text of each inline script element (one without a src attribute) of an
// HTML page, in document order. Comments are skipped; the script's text runs
// to the first "</script", as the HTML parser reads it.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  const std::string folded = kestrelvane::ascii_lower(html);
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while (true) {
    const auto comment = folded.find("<!--", pos);
    auto tag = folded.find("<script", pos);
    if (tag == std::string::npos) break;
    if (comment < tag) {
      const auto close = folded.find("-->", comment + 4);
      if (close == std::string::npos) break;
      pos = close + 3;
      continue;
    }
    std::size_t i = tag + 7;
    if (i < folded.size() && !std::isspace(static_cast<unsigned char>(folded[i])) && folded[i] != '>' &&
        folded[i] != '/') {
      pos = i;  // "<scripts" or the like: not a script element
      continue;
    }
    bool has_src = false;
    while (i < folded.size() && folded[i] != '>') {
      if (std::isspace(static_cast<unsigned char>(folded[i])) || folded[i] == '/') {
        ++i;
        continue;
      }
      const auto name_start = i;
      while (i < folded.size() && !std::isspace(static_cast<unsigned char>(folded[i])) && folded[i] != '=' &&
             folded[i] != '>' && folded[i] != '/') {
        ++i;
      }
      if (std::string_view(folded).substr(name_start, i - name_start) == "src") has_src = true;
      while (i < folded.size() && std::isspace(static_cast<unsigned char>(folded[i]))) ++i;
      if (i < folded.size() && folded[i] == '=') {
        ++i;
        while (i < folded.size() && std::isspace(static_cast<unsigned char>(folded[i]))) ++i;
        if (i < folded.size() && (folded[i] == '"' || folded[i] == '\'')) {
          const auto quote_end = folded.find(folded[i], i + 1);
          i = quote_end == std::string::npos ? folded.size() : quote_end + 1;
        } else {
          while (i < folded.size() && !std::isspace(static_cast<unsigned char>(folded[i])) && folded[i] != '>') ++i;
        }
      }
    }
    if (i >= folded.size()) break;
    const auto body = i + 1;
    auto end = folded.find("</script", body);
    if (end == std::string::npos) end = folded.size();
    if (!has_src) scripts.push_back(html.substr(body, end - body));
    pos = end;
  }
  return scripts;
}

// --- Perfect hash -----------------------------------------------------------

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<AssetDisplacement> displacements;
  std::vector<std::size_t> slots;  // slot of each key
};

std::optional<PerfectHash> try_perfect_hash(const std::vector<std::string>& keys, std::uint64_t seed) {
  namespace ah = kestrelvane::asset_hash;
  const std::size_t n = keys.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 2) / 3);
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t k = 0; k < n; ++k) {
    hashes[k] = ah::key_hash(keys[k], seed);
    buckets[ah::bucket_of(hashes[k], bucket_count)].push_back(k);
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result{seed, std::vector<AssetDisplacement>(bucket_count, AssetDisplacement{0, 0}),
                     std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> trial;
  for (const std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d0 = 0; d0 < n && !placed; ++d0) {
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        trial.clear();
        bool ok = true;
        for (const std::size_t k : members) {
          const std::size_t slot = ah::slot_of(hashes[k], AssetDisplacement{d0, d1}, n);
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t m = 0; m < members.size(); ++m) {
          taken[trial[m]] = true;
          result.slots[members[m]] = trial[m];
        }
        result.displacements[b] = AssetDisplacement{d0, d1};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  for (std::uint64_t seed = 0; seed < 10000; ++seed) {
    auto found = try_perfect_hash(keys, seed);
    if (!found) continue;
    // Check with the very function the program will use.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (kestrelvane::asset_hash::lookup_slot(keys[k], found->seed, found->displacements, keys.size()) !=
          found->slots[k]) {
        throw Failure("perfect hash self-check failed");
      }
    }
    return *found;
  }
  throw Failure("no perfect hash found for " + std::to_string(keys.size()) + " paths");
}

// --- Output -----------------------------------------------------------------

// A C++ string literal holding exactly `s` (octal escapes never run on).
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(ch);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string assembler_string(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string depfile_escape(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

struct Page {
  std::string path;
  std::vector<std::string> hashes;
};

std::string generate_source(const std::vector<const Asset*>& by_slot, const PerfectHash& phf,
                            const std::string& script_hash, const std::vector<Page>& pages,
                            const fs::path& blob_file, const std::string& symbol, const fs::path& input) {
  std::size_t total = 0;
  for (const Asset* asset : by_slot) total += asset->compressed.size();

  std::ostringstream o;
  o << "// Generated by " << PROGRAM << " from " << input.generic_string() << "; do not edit.\n"
    << "#include <span>\n#include <string_view>\n\n#include \"lib/asset_store.hpp\"\n\n"
    << "// The compressed streams, one after another in slot order, straight from the\n"
    << "// generated binary file into read-only data.\n"
    << "#if defined(_WIN32)\n#define KV_ASSET_BLOB_VISIBILITY\n#else\n"
    << "#define KV_ASSET_BLOB_VISIBILITY __attribute__((visibility(\"hidden\")))\n#endif\n"
    << "KV_ASSET_BLOB_VISIBILITY extern const unsigned char kv_asset_blob[" << total << "] __asm__(\"" << symbol
    << "\");\n"
    << "__asm__(\n"
    << "#if defined(_WIN32)\n"
    << "    \".pushsection .rdata,\\\"dr\\\"\\n\"\n"
    << "#else\n"
    << "    \".pushsection .rodata." << symbol << ",\\\"a\\\",@progbits\\n\"\n"
    << "    \".hidden " << symbol << "\\n\"\n"
    << "    \".type " << symbol << ", @object\\n\"\n"
    << "#endif\n"
    << "    \".globl " << symbol << "\\n\"\n"
    << "    \".balign 16\\n\"\n"
    << "    \"" << symbol << ":\\n\"\n"
    << "    \".incbin \\\"" << assembler_string(assembler_string(fs::absolute(blob_file).generic_string()))
    << "\\\"\\n\"\n"
    << "#if !defined(_WIN32)\n"
    << "    \".size " << symbol << ", .-" << symbol << "\\n\"\n"
    << "#endif\n"
    << "    \".popsection\\n\");\n\n"
    << "namespace {\n\n";

  o << "constinit const kestrelvane::AssetRecord records[" << by_slot.size() << "] = {\n";
  std::size_t offset = 0;
  for (const Asset* asset : by_slot) {
    o << "    {" << cpp_literal(asset->path) << ", kv_asset_blob + " << offset << ", " << asset->compressed.size()
      << ", " << asset->bytes.size() << "},\n";
    offset += asset->compressed.size();
  }
  o << "};\n\n";

  o << "constinit const kestrelvane::AssetDisplacement displacements[" << phf.displacements.size() << "] = {\n";
  for (const auto& d : phf.displacements) o << "    {" << d.d0 << ", " << d.d1 << "},\n";
  o << "};\n\n";

  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (pages[p].hashes.empty()) continue;
    o << "constexpr std::string_view page_" << p << "_hashes[] = {\n";
    for (const auto& h : pages[p].hashes) o << "    " << cpp_literal(h) << ",\n";
    o << "};\n";
  }
  o << "constinit const kestrelvane::AssetPageHashes pages[" << pages.size() << "] = {\n";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    o << "    {" << cpp_literal(pages[p].path) << ", "
      << (pages[p].hashes.empty() ? std::string("{}") : "page_" + std::to_string(p) + "_hashes") << "},\n";
  }
  o << "};\n\n";

  o << "constinit const kestrelvane::AssetTable table{records, " << phf.seed << "ULL, displacements, "
    << cpp_literal(script_hash) << ", pages};\n\n"
    << "}  // namespace\n\n"
    << "const kestrelvane::AssetTable& kestrelvane::embedded_asset_table() { return table; }\n";
  return std::move(o).str();
}

int run(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string symbol = "kv_asset_blob";
  std::optional<fs::path> depfile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--symbol" && i + 1 < argc) {
      symbol = argv[++i];
    } else if (arg == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) {
    std::cerr << "usage: " << PROGRAM
              << " <input folder> <output .cpp> <output .bin> [--symbol <name>] [--depfile <file>]\n";
    return 2;
  }
  const fs::path input = positional[0];
  const fs::path source_out = positional[1];
  const fs::path blob_out = positional[2];

  if (!fs::is_directory(input)) {
    throw Failure("the web user interface folder " + input.string() +
                  " does not exist; build the web user interface first (or point KV_UI_DIST at a built one)");
  }
  std::vector<fs::path> folders;
  std::vector<Asset> assets = collect(input, folders);

  const auto has = [&](std::string_view path) {
    return std::any_of(assets.begin(), assets.end(), [&](const Asset& a) { return a.path == path; });
  };
  if (!has("/index.html")) {
    throw Failure(input.string() + " has no index.html; it is not a built web user interface");
  }
  std::vector<const Asset*> scripts;
  for (const auto& asset : assets) {
    if (is_entry_script(asset.path)) scripts.push_back(&asset);
  }
  if (scripts.size() != 1) {
    std::string found;
    for (const Asset* s : scripts) found += " " + s->path;
    throw Failure(input.string() + " must hold exactly one script /assets/index-<hash>.js, found " +
                  std::to_string(scripts.size()) + (found.empty() ? "" : ":" + found));
  }

  for (auto& asset : assets) asset.bytes = read_file(asset.file);
  const std::string script_hash = csp_hash(scripts.front()->bytes);

  std::vector<Page> pages;
  for (const auto& asset : assets) {
    if (!is_html(asset.path)) continue;
    Page page{asset.path, {}};
    for (const auto script : inline_scripts(asset.bytes)) page.hashes.push_back(csp_hash(script));
    pages.push_back(std::move(page));
  }

  compress_all(assets);

  std::vector<std::string> keys;
  for (const auto& asset : assets) keys.push_back(asset.path);
  const PerfectHash phf = build_perfect_hash(keys);
  std::vector<const Asset*> by_slot(assets.size());
  for (std::size_t k = 0; k < assets.size(); ++k) by_slot[phf.slots[k]] = &assets[k];

  std::string blob;
  std::size_t original = 0;
  for (const Asset* asset : by_slot) {
    blob += asset->compressed;
    original += asset->bytes.size();
  }
  write_file(blob_out, blob);
  write_file(source_out, generate_source(by_slot, phf, script_hash, pages, blob_out, symbol, input));

  if (depfile) {
    // Every file and folder read: a changed, added or removed file reruns us.
    std::string deps = depfile_escape(fs::absolute(source_out).generic_string()) + ":";
    for (const auto& folder : folders) deps += " \\\n  " + depfile_escape(fs::absolute(folder).generic_string());
    for (const auto& asset : assets) deps += " \\\n  " + depfile_escape(fs::absolute(asset.file).generic_string());
    write_file(*depfile, deps + "\n");
  }

  std::cout << PROGRAM << ": " << assets.size() << " assets, " << original << " bytes stored as " << blob.size()
            << " compressed; script hash " << script_hash << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << PROGRAM << ": error: " << e.what() << "\n";
    return 1;
  }
}

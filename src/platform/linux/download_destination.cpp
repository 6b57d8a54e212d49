/*
 * Decides the name, the folder and the permitted sources of a download by working on strings and
 * paths alone. Nothing here touches the disk: whether a path exists is asked through the caller's
 * `taken`, and the environment's values come in as arguments. A missing result is an empty path or
 * an empty optional, which the caller has to check.
 */
#include "platform/linux/download_destination.hpp"

#include <algorithm>

namespace kestrelvane::platform {
namespace {

bool is_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_edge_char(char c) { return c == '.' || c == '_' || c == '-'; }

// "/home/op/" and "/home/op" name one folder.
std::filesystem::path normal_folder(const std::string& text) {
  // Normalising keeps a trailing slash, which shows as an empty file name, and parent_path drops
  // it. The root has no relative part and stays "/".
  std::filesystem::path path = std::filesystem::path(text).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace

// The order of steps matters: bytes are replaced first, then runs of dots, then the edges are
// trimmed, and only then is the length cut. "../../etc/passwd" becomes ".._.._etc_passwd", then
// "____etc_passwd", then "etc_passwd".
std::string safe_download_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (unsigned char c : suggested) name += is_name_char(c) ? static_cast<char>(c) : '_';

  // A run of dots (a parent reference, or a name hiding behind one) becomes "_".
  std::string collapsed;
  collapsed.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      while (i < name.size() && name[i] == '.') ++i;
      collapsed += '_';
    } else {
      collapsed += name[i++];
    }
  }
  name = std::move(collapsed);

  const auto first = std::find_if_not(name.begin(), name.end(), is_edge_char);
  name.erase(name.begin(), first);
  while (!name.empty() && (name.back() == '.' || name.back() == '_' || name.back() == '-')) name.pop_back();

  if (name.size() > MAX_DOWNLOAD_NAME_BYTES) {
    const std::size_t dot = name.rfind('.');
    // An extension counts only up to 16 bytes, dot included; a longer tail is cut like the rest of
    // the name.
    std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    // For 300 letters and ".csv" this keeps 116 letters, 120 bytes in all. Trimming the cut end
    // again prevents a dot there from forming ".." with the extension.
    name = name.substr(0, MAX_DOWNLOAD_NAME_BYTES - extension.size());
    while (!name.empty() && is_edge_char(name.back())) name.pop_back();
    name += extension;
  }
  if (name.empty() || name.front() == '.') return std::string(FALLBACK_DOWNLOAD_NAME);
  return name;
}

std::filesystem::path choose_downloads_folder(std::optional<std::string> xdg_download_dir,
                                              std::optional<std::string> desktop_download_dir,
                                              std::optional<std::string> home_dir) {
  // Without a known home folder the comparison with it is skipped, and any absolute path is
  // accepted.
  const auto usable = [&](const std::optional<std::string>& dir) {
    if (!dir || dir->empty()) return false;
    const std::filesystem::path path(*dir);
    if (!path.is_absolute()) return false;
    // The desktop's settings name the home folder itself when no download
    // folder is configured: files would then land loose in the home folder.
    if (home_dir && !home_dir->empty() && normal_folder(*dir) == normal_folder(*home_dir)) {
      return false;
    }
    return true;
  };
  if (usable(xdg_download_dir)) return normal_folder(*xdg_download_dir);
  if (usable(desktop_download_dir)) return normal_folder(*desktop_download_dir);
  if (home_dir && !home_dir->empty() && std::filesystem::path(*home_dir).is_absolute()) {
    return normal_folder(*home_dir) / "Downloads";
  }
  return {};
}

std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, std::string_view name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken,
                                                        int max_attempts) {
  const std::string text(name);
  const std::size_t dot = text.rfind('.');
  // A dot in first place starts the stem, not an extension, so ".profile" would become ".profile
  // (1)".
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? text.substr(0, dot) : text;
  const std::string extension = has_extension ? text.substr(dot) : std::string();
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    // The plain name is the first attempt, so a limit of 5 tries it and then (1) to (4).
    const std::string candidate = attempt == 0 ? text : stem + " (" + std::to_string(attempt) + ")" + extension;
    std::filesystem::path path = folder / candidate;
    if (!taken(path)) return path;
  }
  return std::nullopt;
}

bool is_page_made_download(std::string_view uri, std::string_view page_origin) {
  if (uri.starts_with("data:")) return true;
  constexpr std::string_view BLOB = "blob:";
  if (!uri.starts_with(BLOB)) return false;
  uri.remove_prefix(BLOB.size());
  // Every string starts with an empty origin, so an empty one has to be refused explicitly.
  if (page_origin.empty() || !uri.starts_with(page_origin)) return false;
  uri.remove_prefix(page_origin.size());
  // "blob:kestrelvane://localhost.evil/…" must not pass as the page's own.
  return !uri.empty() && uri.front() == '/';
}

}  // namespace kestrelvane::platform

// Where a file the page saves ends up: the name and folder rules of the web
// view's downloads, kept apart from the engine so they can be tested alone.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelvane::platform {

// The name used when the page suggests nothing usable.
inline constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "kestrelvane-download";

// Longest file name written, in bytes, extension included (file systems
// allow 255; room is left for the " (n)" of a taken name and the engine's
// temporary suffix).
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES = 120;

// A name that stays inside the folder it is joined to: one path component of
// letters, digits, ".", "_" and "-" only (everything else becomes "_"), no
// run of dots, not hidden (no leading "." and no leading "-" or "_" either),
// not longer than MAX_DOWNLOAD_NAME_BYTES, never empty. The extension of the
// suggestion is kept when the name has to be shortened.
std::string safe_download_name(std::string_view suggested);

// The folder downloads go to: the XDG download folder when one is set and is
// an absolute path other than the home folder itself, else "Downloads" in the
// home folder. Empty when neither is known.
std::filesystem::path choose_downloads_folder(std::optional<std::string> xdg_download_dir,
                                              std::optional<std::string> desktop_download_dir,
                                              std::optional<std::string> home_dir);

// The first free path for `name` in `folder`: the name itself, then
// "stem (1).ext", "stem (2).ext", … up to `max_attempts` tries; nothing when
// every one is taken. `taken` tells whether a path already exists.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, std::string_view name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken,
                                                        int max_attempts = 1000);

// Whether a download's address is one the page made itself: an object URL of
// the page's own origin ("blob:" followed by that origin and a path), or a
// "data:" address. Anything else (a navigation to some other site, a file on
// the machine) is not downloaded.
bool is_page_made_download(std::string_view uri, std::string_view page_origin);

}  // namespace kestrelvane::platform

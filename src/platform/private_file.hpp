#pragma once

#include <filesystem>
#include <string_view>

namespace kestrelvane::platform {

// Writes `content` to a new file at `path` that only the current user can
// read or write. Whatever was at `path` is removed first and never followed,
// so a link planted there cannot redirect the content elsewhere. On failure
// nothing this call created is left behind. Returns whether the whole content
// was written.
bool write_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kestrelvane::platform

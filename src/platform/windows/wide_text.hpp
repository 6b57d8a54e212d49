#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

// Text conversions at the edge of the Win32 API: the program keeps UTF-8,
// the system takes and gives UTF-16.
namespace kestrelvane::platform::windows {

// Nothing when `text` is not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view text);

// Invalid UTF-16 (an unpaired surrogate) becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// The system's description of `code`, for example "Access is denied.".
std::string system_error_description(DWORD code);

// The system's description of `code` followed by the code itself, for
// example "Invalid window handle. (error 1400)".
std::string system_error_text(DWORD code);

}  // namespace kestrelvane::platform::windows

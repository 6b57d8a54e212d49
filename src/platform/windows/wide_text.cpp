/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code page calls and words system error
 * codes as UTF-8. Both conversions call the system twice, first to measure and then to fill a
 * string of that size. They treat bad input differently: to_wide refuses it, while to_utf8
 * substitutes and carries on.
 */
#include "platform/windows/wide_text.hpp"

#include <climits>

namespace kestrelvane::platform::windows {

std::optional<std::wstring> to_wide(std::string_view text) {
  // The system call fails on a length of zero, so without this line empty text would be reported
  // as invalid.
  if (text.empty()) return std::wstring();
  // The API takes an int length, which the cast below could not hold beyond this size.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), units) != units) {
    return std::nullopt;
  }
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

std::string system_error_description(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, so it is
  // released with LocalFree once copied.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // On failure the pointer stays null and the length is zero, which leads to "Unknown error"
  // below.
  std::wstring description(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  // The system's texts end with a line break.
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ')) {
    description.pop_back();
  }
  if (description.empty()) return "Unknown error";
  return to_utf8(description);
}

std::string system_error_text(DWORD code) {
  return system_error_description(code) + " (error " + std::to_string(code) + ")";
}

}  // namespace kestrelvane::platform::windows

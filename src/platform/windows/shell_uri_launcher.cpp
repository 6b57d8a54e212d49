#include <windows.h>

#include <shellapi.h>

#include "platform/uri_launcher.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform {

bool open_uri(const std::string& uri) {
  const auto wide = windows::to_wide(uri);
  if (!wide) return false;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success; the rest are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace kestrelvane::platform

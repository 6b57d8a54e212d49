#include "platform/windows/win32_clipboard.hpp"

#include <cstring>

#include "lib/secure_memory.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform::windows {
namespace {

// Places `text` (with its terminating zero) as the clipboard's Unicode text.
// The clipboard is open; the caller closes it.
std::optional<ClipboardFailure> place(const std::wstring& text, const ClipboardApi& api) {
  if (!api.empty()) return ClipboardFailure::Clear;
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = api.alloc(GMEM_MOVEABLE, bytes);
  if (!block) return ClipboardFailure::Allocate;
  void* memory = api.lock(block);
  if (!memory) {
    api.free(block);
    return ClipboardFailure::Lock;
  }
  std::memcpy(memory, text.c_str(), bytes);
  api.unlock(block);
  // From here on the clipboard owns the block.
  if (!api.set(CF_UNICODETEXT, block)) {
    api.free(block);
    return ClipboardFailure::Write;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ClipboardFailure> set_clipboard_text(std::string_view utf8_text, const ClipboardApi& api) {
  std::optional<std::wstring> text = to_wide(utf8_text);
  if (!text) return ClipboardFailure::Write;

  bool opened = false;
  for (int attempt = 0; attempt < CLIPBOARD_OPEN_ATTEMPTS && !opened; ++attempt) {
    opened = api.open(nullptr) != FALSE;
    if (!opened) api.sleep(CLIPBOARD_RETRY_SLEEP_MS);
  }
  std::optional<ClipboardFailure> failure = ClipboardFailure::Open;
  if (opened) {
    failure = place(*text, api);
    api.close();
  }
  // The text may be a secret: no stray copy stays in this program's memory.
  secure_wipe(text->data(), text->size() * sizeof(wchar_t));
  return failure;
}

}  // namespace kestrelvane::platform::windows

namespace kestrelvane::platform {

std::optional<ClipboardFailure> set_clipboard_text(std::string_view utf8_text) {
  static const windows::ClipboardApi system_clipboard;
  return windows::set_clipboard_text(utf8_text, system_clipboard);
}

}  // namespace kestrelvane::platform

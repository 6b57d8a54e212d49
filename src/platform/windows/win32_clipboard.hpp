#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/clipboard.hpp"

namespace kestrelvane::platform::windows {

// The calls the clipboard writer makes, the system's own by default. Tests
// wrap them to count calls and to fail a chosen step.
struct ClipboardApi {
  std::function<BOOL(HWND)> open = [](HWND owner) { return OpenClipboard(owner); };
  std::function<BOOL()> empty = [] { return EmptyClipboard(); };
  std::function<HGLOBAL(UINT, SIZE_T)> alloc = [](UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); };
  std::function<void*(HGLOBAL)> lock = [](HGLOBAL block) { return GlobalLock(block); };
  std::function<BOOL(HGLOBAL)> unlock = [](HGLOBAL block) { return GlobalUnlock(block); };
  std::function<HGLOBAL(HGLOBAL)> free = [](HGLOBAL block) { return GlobalFree(block); };
  std::function<HANDLE(UINT, HANDLE)> set = [](UINT format, HANDLE data) { return SetClipboardData(format, data); };
  std::function<BOOL()> close = [] { return CloseClipboard(); };
  std::function<void(DWORD)> sleep = [](DWORD ms) { Sleep(ms); };
};

// The clipboard is shared by every program: one that holds it open is given
// this many chances, with a short sleep after each, to let go.
inline constexpr int CLIPBOARD_OPEN_ATTEMPTS = 5;
inline constexpr DWORD CLIPBOARD_RETRY_SLEEP_MS = 20;

std::optional<ClipboardFailure> set_clipboard_text(std::string_view utf8_text, const ClipboardApi& api);

}  // namespace kestrelvane::platform::windows

#pragma once

// Test support: the Windows clipboard as another program sees it.

#include <windows.h>

#include <optional>
#include <string>
#include <thread>

namespace kestrelvane::platform::windows::testing {

// The clipboard's Unicode text as any program reads it, with its length in
// units up to the terminating zero.
inline std::optional<std::wstring> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(units);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Another window, on a thread of its own, that holds the clipboard open
// until told to let go.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      HWND owner = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      opened_ = owner && OpenClipboard(owner) != FALSE;
      SetEvent(ready_);
      WaitForSingleObject(release_, INFINITE);
      if (opened_) CloseClipboard();
      if (owner) DestroyWindow(owner);
      SetEvent(released_);
    });
    WaitForSingleObject(ready_, INFINITE);
  }
  ~ClipboardHolder() {
    let_go();
    thread_.join();
    CloseHandle(ready_);
    CloseHandle(release_);
    CloseHandle(released_);
  }
  bool holds() const { return opened_; }
  void let_go() {
    SetEvent(release_);
    WaitForSingleObject(released_, INFINITE);
  }

 private:
  HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE released_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool opened_ = false;
  std::thread thread_;
};

}  // namespace kestrelvane::platform::windows::testing

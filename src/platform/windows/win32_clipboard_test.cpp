/*
 * Exercises the clipboard writer against the real system clipboard, through a table of calls that
 * counts and forwards. Each test passes its own table to set_clipboard_text, then checks the
 * result, the counts and, after a success, the text found on the clipboard. Contention comes from
 * a ClipboardHolder, and failures from replacing single entries of the table.
 */
#include "platform/windows/win32_clipboard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/windows/testing/clipboard_test_support.hpp"

namespace kestrelvane::platform::windows {
namespace {

using testing::clipboard_text;
using testing::ClipboardHolder;

// The system's clipboard calls, counted; the sleeps are recorded, not slept.
struct CountingApi {
  ClipboardApi api;
  // Keeps the default calls for the wrappers to forward to; forwarding through api instead would
  // recurse.
  ClipboardApi system;
  int opens = 0, closes = 0, frees = 0, sets = 0;
  std::vector<DWORD> sleeps;
  std::vector<std::pair<UINT, SIZE_T>> allocations;
  // Runs after the sleep has been recorded, so a hook sees a count that includes the current one.
  std::function<void()> on_sleep = [] {};

  // The wrappers capture this, so the object has to stay where it was built for as long as its api
  // is used.
  CountingApi() {
    api.open = [this](HWND owner) {
      ++opens;
      return system.open(owner);
    };
    api.close = [this] {
      ++closes;
      return system.close();
    };
    api.alloc = [this](UINT flags, SIZE_T bytes) {
      allocations.emplace_back(flags, bytes);
      return system.alloc(flags, bytes);
    };
    api.free = [this](HGLOBAL block) {
      ++frees;
      return system.free(block);
    };
    api.set = [this](UINT format, HANDLE data) {
      ++sets;
      EXPECT_EQ(format, static_cast<UINT>(CF_UNICODETEXT));
      return system.set(format, data);
    };
    api.sleep = [this](DWORD ms) {
      sleeps.push_back(ms);
      on_sleep();
    };
  }
};

TEST(Win32Clipboard, PlacesExactlyTheTextAsUnicodeInAMovableBlock) {
  CountingApi counting;
  const std::string text = "Lab \xC3\xA9 \"quoted\" \xF0\x9F\x90\x9F";
  ASSERT_EQ(set_clipboard_text(text, counting.api), std::nullopt);
  EXPECT_EQ(clipboard_text(), L"Lab \u00e9 \"quoted\" \U0001F41F");
  EXPECT_EQ(counting.opens, 1);
  EXPECT_EQ(counting.closes, 1);
  EXPECT_EQ(counting.frees, 0) << "the clipboard owns the block once it took it";
  EXPECT_TRUE(counting.sleeps.empty());
  ASSERT_EQ(counting.allocations.size(), 1u);
  EXPECT_EQ(counting.allocations[0].first, static_cast<UINT>(GMEM_MOVEABLE));
  // The accented letter is one UTF-16 unit and the fish a surrogate pair, so the text has 17
  // units. With the terminating zero that makes 18 units, or 36 bytes.
  EXPECT_EQ(counting.allocations[0].second, (std::wstring(L"Lab \u00e9 \"quoted\" \U0001F41F").size() + 1) * 2);
}

TEST(Win32Clipboard, GivesUpAfterFiveAttemptsWithASleepAfterEach) {
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holds());
  CountingApi counting;
  EXPECT_EQ(set_clipboard_text("x", counting.api), ClipboardFailure::Open);
  EXPECT_EQ(counting.opens, 5);
  // The fifth sleep follows the last attempt: the loop sleeps after a failed open even when no
  // further attempt comes.
  EXPECT_EQ(counting.sleeps, (std::vector<DWORD>{20, 20, 20, 20, 20}));
  EXPECT_EQ(counting.closes, 0) << "a clipboard never opened is not closed";
  EXPECT_TRUE(counting.allocations.empty());
}

TEST(Win32Clipboard, SucceedsWhenTheClipboardIsFreedBeforeTheThirdAttempt) {
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holds());
  CountingApi counting;
  counting.on_sleep = [&] {
    // Attempts one and two fail and record a sleep each. The second sleep releases the clipboard,
    // so the third attempt opens it.
    if (counting.sleeps.size() == 2) holder.let_go();
  };
  EXPECT_EQ(set_clipboard_text("third time", counting.api), std::nullopt);
  EXPECT_EQ(counting.opens, 3);
  EXPECT_EQ(counting.sleeps, (std::vector<DWORD>{20, 20}));
  EXPECT_EQ(clipboard_text(), L"third time");
}

TEST(Win32Clipboard, EachFailedStepClosesTheClipboardAndLeavesNoBlock) {
  struct Case {
    const char* what;
    ClipboardFailure failure;
    int frees;  // blocks handed back after the failure
  };
  // The first two cases fail before a block exists, so nothing is freed. The last two fail while
  // the writer still owns one, which it must hand back exactly once.
  for (const Case& c : {Case{"empty", ClipboardFailure::Clear, 0}, Case{"alloc", ClipboardFailure::Allocate, 0},
                        Case{"lock", ClipboardFailure::Lock, 1}, Case{"set", ClipboardFailure::Write, 1}}) {
    CountingApi counting;
    const std::string step = c.what;
    if (step == "empty") counting.api.empty = [] { return FALSE; };
    if (step == "alloc") counting.api.alloc = [](UINT, SIZE_T) -> HGLOBAL { return nullptr; };
    if (step == "lock") counting.api.lock = [](HGLOBAL) -> void* { return nullptr; };
    if (step == "set") counting.api.set = [](UINT, HANDLE) -> HANDLE { return nullptr; };
    EXPECT_EQ(set_clipboard_text("secret", counting.api), c.failure) << c.what;
    EXPECT_EQ(counting.closes, 1) << c.what << ": the clipboard must be closed again";
    EXPECT_EQ(counting.frees, c.frees) << c.what;
    // Zero holds for the "set" case too, since its replacement bypasses the counting wrapper; the
    // other cases stop before that step.
    EXPECT_EQ(counting.sets, 0) << c.what;
    // Closed for real: another opener gets it at once.
    ASSERT_TRUE(OpenClipboard(nullptr)) << c.what;
    CloseClipboard();
  }
}

}  // namespace
}  // namespace kestrelvane::platform::windows

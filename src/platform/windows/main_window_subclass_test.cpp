/*
 * Runs the subclass on a real window whose own procedure records what gets past it. The fixture
 * creates a maximised window for each test and points the global `seen` at its record, which the
 * window procedure fills. Tests send messages synchronously, then compare the record, the reply
 * and the window's state. Each test installs the subclass itself, so that one can leave it out as
 * a control.
 */
#include "platform/windows/main_window_subclass.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/web_view_host.hpp"

namespace kestrelvane::platform::windows {
namespace {

// What the window's own procedure saw: a message that reaches it was passed
// on by the subclass.
struct Seen {
  std::vector<std::pair<UINT, WPARAM>> messages;
  // Starts as true, so the test's expectation of false can hold only if the query ran and found
  // the subclass gone.
  bool subclass_present_at_ncdestroy = true;
  bool ncdestroy_reached = false;
};
// The window procedure is a plain function with no access to the fixture, so it reaches the
// current record through this pointer.
Seen* seen = nullptr;

// Must differ from 0, the reply to a swallowed message, or the two outcomes would look alike to
// the sender.
constexpr LRESULT PASSED_ON = 0x5A5A;

// Whether the main window's subclass is installed on `window`, with its
// reference data. The query is exported by ordinal only.
bool subclass_installed(HWND window, DWORD_PTR* reference) {
  using Query = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);
  // Looked up once and kept. GetModuleHandleW loads nothing, so the library must already be in the
  // process.
  static const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), MAKEINTRESOURCEA(411))));
  EXPECT_NE(query, nullptr);
  // A failed lookup has been reported above; the null check then answers false instead of calling
  // through a null pointer.
  return query && query(window, main_window_subclass_proc, MAIN_WINDOW_SUBCLASS_ID, reference) != FALSE;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCDESTROY: {
      DWORD_PTR reference = 0;
      seen->ncdestroy_reached = true;
      // Asked from inside the window's own procedure, so it shows whether the removal came before
      // the message was passed on, not merely at some later point.
      seen->subclass_present_at_ncdestroy = subclass_installed(window, &reference);
      break;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      seen->messages.emplace_back(message, wparam);
      // The system's own handling would wait for the mouse; it is not needed.
      return PASSED_ON;
    case WM_SYSCOMMAND:
      seen->messages.emplace_back(message, wparam);
      switch (wparam & 0xFFF0) {
        case SC_RESTORE:
        case SC_MINIMIZE:
        case SC_MAXIMIZE:
          // The system really restores, minimises or maximises the window here, so tests can check
          // its state. Its own result is dropped, since a 0 would read as swallowed.
          DefWindowProcW(window, message, wparam, lparam);
          return PASSED_ON;
        default:
          // A move or size loop would wait for the mouse: never started here.
          return PASSED_ON;
      }
    case WM_APP:
      seen->messages.emplace_back(message, wparam);
      return PASSED_ON;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Answers from the live handle on each call and stores no state of its own. `maximize` reports no
// error because ShowWindow's result tells whether the window was visible before, not whether the
// call worked.
struct Window : HostWindow {
  HWND handle = nullptr;
  std::string label() const override { return "main"; }
  std::optional<bool> is_minimized() const override { return IsIconic(handle) != FALSE; }
  std::optional<bool> is_maximized() const override { return IsZoomed(handle) != FALSE; }
  std::optional<std::string> maximize() override {
    ShowWindow(handle, SW_MAXIMIZE);
    return std::nullopt;
  }
};

class MainWindowSubclass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window exists, so the pointer is ready for whatever its procedure receives.
    seen = &record;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KestrelVaneTestWindow";
    RegisterClassExW(&window_class);  // already registered by an earlier test: fine
    window.handle = CreateWindowExW(0, L"KestrelVaneTestWindow", L"KestrelVane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 1280, 800, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // the handle for null.
    ASSERT_NE(window.handle, nullptr) << "no window (is a display available to Wine?)";
    // Maximised is the state the filter protects; in a normal window the checks with IsZoomed
    // would fail from the start.
    ShowWindow(window.handle, SW_SHOWMAXIMIZED);
  }
  void TearDown() override {
    // One test destroys the window itself, hence the IsWindow check. Destruction must come before
    // `seen` is cleared, because the WM_NCDESTROY handler writes through it.
    if (window.handle && IsWindow(window.handle)) DestroyWindow(window.handle);
    seen = nullptr;
  }

  // Sends one message; answers whether the window's own procedure got it.
  bool passed_on(UINT message, WPARAM wparam) {
    // Drops what earlier messages left, so that anything in the record afterwards came from this
    // call.
    record.messages.clear();
    // Returns only after the message has been handled, so the record is complete when it is read
    // below.
    const LRESULT result = SendMessageW(window.handle, message, wparam, 0);
    const bool reached = !record.messages.empty();
    // The reply and the record must agree: 0 with an empty record, or PASSED_ON with an entry.
    // This holds only for messages that `window_proc` records, so other kinds must not be sent
    // through this helper.
    EXPECT_EQ(result, reached ? PASSED_ON : 0);
    return reached;
  }

  Seen record;
  Window window;
};

TEST_F(MainWindowSubclass, SwallowsCaptionMoveSizeAndRestoreOfTheMaximisedWindow) {
  ASSERT_EQ(install_main_window_subclass(window.handle), std::nullopt);
  struct Case {
    const char* what;
    UINT message;
    WPARAM wparam;
    bool passed_on;
  };
  // HTCAPTION is 2, so the keyboard row and the caption drag row both send 0xF012, which the
  // filter masks to 0xF010, the plain move command.
  const std::vector<Case> cases = {
      {"press on the caption", WM_NCLBUTTONDOWN, HTCAPTION, false},
      {"double click on the caption", WM_NCLBUTTONDBLCLK, HTCAPTION, false},
      {"press on the minimise button", WM_NCLBUTTONDOWN, HTMINBUTTON, true},
      {"press on the close button", WM_NCLBUTTONDOWN, HTCLOSE, true},
      {"press on the border", WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, true},
      {"double click on the system menu icon", WM_NCLBUTTONDBLCLK, HTSYSMENU, true},
      {"system menu Move", WM_SYSCOMMAND, SC_MOVE, false},
      {"system menu Size", WM_SYSCOMMAND, SC_SIZE, false},
      {"keyboard Move (low bits set)", WM_SYSCOMMAND, SC_MOVE | 0x2, false},
      {"caption drag as a command", WM_SYSCOMMAND, SC_MOVE | HTCAPTION, false},
      {"Restore while maximised", WM_SYSCOMMAND, SC_RESTORE, false},
      {"keyboard menu", WM_SYSCOMMAND, SC_KEYMENU, true},
      {"an unrelated message", WM_APP, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passed_on(c.message, c.wparam), c.passed_on) << c.what;
    // The rows share one window, so a row that changed its state would also spoil the rows after
    // it.
    EXPECT_TRUE(IsZoomed(window.handle)) << c.what << ": the window must stay maximised";
  }
}

TEST_F(MainWindowSubclass, MinimisedWindowComesBackMaximisedFromTheTaskbar) {
  ASSERT_EQ(install_main_window_subclass(window.handle), std::nullopt);
  // Minimising is passed on and then carried out by the system, which gives the checks below a
  // window that is really minimised.
  EXPECT_TRUE(passed_on(WM_SYSCOMMAND, SC_MINIMIZE));
  ASSERT_TRUE(IsIconic(window.handle));

  EXPECT_FALSE(passed_on(WM_SYSCOMMAND, SC_MOVE)) << "Move stays refused while minimised";
  EXPECT_FALSE(passed_on(WM_SYSCOMMAND, SC_SIZE)) << "Size stays refused while minimised";
  EXPECT_TRUE(IsIconic(window.handle));

  // The same command gets opposite answers here and below, because the subclass asks for the
  // minimised state at each message: this one finds the window minimised, the next finds it
  // maximised again.
  EXPECT_TRUE(passed_on(WM_SYSCOMMAND, SC_RESTORE)) << "Restore of the minimised window is passed on";
  EXPECT_FALSE(IsIconic(window.handle));
  EXPECT_TRUE(IsZoomed(window.handle)) << "restored from the taskbar, the window is maximised again";

  EXPECT_FALSE(passed_on(WM_SYSCOMMAND, SC_RESTORE)) << "and from then on Restore is refused again";
  EXPECT_TRUE(IsZoomed(window.handle));
}

TEST_F(MainWindowSubclass, RemovesItselfBeforeTheWindowGoesAwayAndPassesTheMessageOn) {
  ASSERT_EQ(install_main_window_subclass(window.handle), std::nullopt);
  // Starts at 1 so that the 0 expected below must have been written by the query.
  DWORD_PTR reference = 1;
  ASSERT_TRUE(subclass_installed(window.handle, &reference));
  EXPECT_EQ(reference, 0u);

  // Close is passed on; the system's handling of it destroys the window, as
  // the test does here.
  record.messages.clear();
  // `window_proc` records the close command but does not hand it to the system, so the window
  // still exists for the explicit destruction below.
  SendMessageW(window.handle, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_EQ(record.messages.size(), 1u);
  DestroyWindow(window.handle);
  EXPECT_FALSE(IsWindow(window.handle));
  EXPECT_TRUE(record.ncdestroy_reached) << "WM_NCDESTROY must be passed on";
  EXPECT_FALSE(record.subclass_present_at_ncdestroy) << "the subclass must be gone before the message is passed on";
}

// The control for the other tests: the bare window does receive these messages, so their absence
// elsewhere is the work of the subclass.
TEST_F(MainWindowSubclass, NothingIsSwallowedWithoutTheSubclass) {
  EXPECT_TRUE(passed_on(WM_NCLBUTTONDOWN, HTCAPTION));
  EXPECT_TRUE(passed_on(WM_SYSCOMMAND, SC_MOVE));
}

TEST_F(MainWindowSubclass, SetupFailuresCarryTheirTexts) {
  // The system refuses to subclass what is no window; the text carries its
  // description and code.
  const std::optional<std::string> error = install_main_window_subclass(nullptr);
  // Stops the test here if there is no text, because the lines below dereference it.
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("(error "), std::string::npos) << *error;
  // A position above 0 means that text precedes the code. A missing code would pass this check as
  // well, since npos is the largest value, so the check above has to rule that out.
  EXPECT_GT(error->find("(error "), 0u) << "the system's description comes first: " << *error;
}

}  // namespace
}  // namespace kestrelvane::platform::windows

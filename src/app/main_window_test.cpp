/*
 * Drives both main window functions through fakes that answer from plain fields, so no real window
 * is needed. A table pairs each window state with the number of maximize calls it should cause;
 * the other tests check the text written to stderr and the setup result with and without a window.
 */
#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace kestrelvane {
namespace {

using platform::WindowEvent;

// Defaults describe a normal main window, neither minimized nor maximized. maximize() counts the
// call but leaves `maximized` as it was, so a test sees requests, not their effect.
struct FakeWindow : platform::HostWindow {
  std::string name = "main";
  std::optional<bool> minimized = false;
  std::optional<bool> maximized = false;
  std::optional<std::string> maximize_error;
  int maximize_calls = 0;

  std::string label() const override { return name; }
  std::optional<bool> is_minimized() const override { return minimized; }
  std::optional<bool> is_maximized() const override { return maximized; }
  std::optional<std::string> maximize() override {
    ++maximize_calls;
    return maximize_error;
  }
};

TEST(KeepMainWindowMaximized, MaximisesOnlyANormalMainWindowAfterResizeOrMove) {
  struct Case {
    const char* what;
    std::string label;
    WindowEvent event;
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    int expected_calls;
  };
  const std::vector<Case> cases = {
      {"resized into normal state", "main", WindowEvent::resized, false, false, 1},
      {"moved into normal state", "main", WindowEvent::moved, false, false, 1},
      {"other event", "main", WindowEvent::other, false, false, 0},
      {"another window", "second", WindowEvent::resized, false, false, 0},
      {"label compared exactly", "Main", WindowEvent::resized, false, false, 0},
      {"minimised stays minimised", "main", WindowEvent::resized, true, false, 0},
      {"already maximised", "main", WindowEvent::resized, false, true, 0},
      {"minimised question fails", "main", WindowEvent::resized, std::nullopt, false, 0},
      {"maximised question fails", "main", WindowEvent::moved, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // A fresh window per case starts the call count at 0.
    FakeWindow window;
    window.name = c.label;
    window.minimized = c.minimized;
    window.maximized = c.maximized;
    keep_main_window_maximized(window, c.event);
    EXPECT_EQ(window.maximize_calls, c.expected_calls) << c.what;
  }
}

TEST(KeepMainWindowMaximized, FailedRequestWritesOneLine) {
  FakeWindow window;
  window.maximize_error = "no window system";
  std::ostringstream captured;
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  keep_main_window_maximized(window, WindowEvent::resized);
  // Put the old buffer back before `captured` is destroyed, or std::cerr would keep a dangling
  // pointer and later output would be undefined.
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), "Unable to keep the main window maximized: no window system\n");
}

struct FakeApp : platform::HostApp {
  platform::HostWindow* main = nullptr;
  platform::HostWindow* window(const std::string& label) override { return label == "main" ? main : nullptr; }
};

TEST(SetupMainWindow, NeedsTheMainWindow) {
  // `main` starts null, so the first setup call finds no window; the app only borrows the pointer
  // set afterwards.
  FakeApp app;
  EXPECT_EQ(setup_main_window(app), "Main window unavailable");
  FakeWindow window;
  app.main = &window;
  EXPECT_EQ(setup_main_window(app), std::nullopt);
}

}  // namespace
}  // namespace kestrelvane

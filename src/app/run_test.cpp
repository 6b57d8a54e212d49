// The ways `run` ends the process before the window exists, seen from
// outside: the product started without a display, and a start-up context
// whose constructor fails.
#include "app/run.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrelvane {
namespace {

using ::testing::HasSubstr;

struct Ended {
  int status = 0;
  std::string stderr_text;
};

// Runs the product with this environment minus every way to a display.
Ended run_product_without_display() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("GDK_BACKEND=")) {
      continue;
    }
    environment.push_back(text);
  }
  // X11 only: a Wayland compositor at its default socket would be a display.
  environment.emplace_back("GDK_BACKEND=x11");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = KV_PRODUCT;
  char* argv[] = {program.data(), nullptr};

  Ended ended;
  gchar* err = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err,
                    &ended.status, &error)) {
    ADD_FAILURE() << "the product did not start: " << error->message;
    g_error_free(error);
    return ended;
  }
  ended.stderr_text = err ? err : "";
  g_free(err);
  return ended;
}

TEST(RunEnds, WithoutADisplayWithTheHostsErrorAndAFailure) {
  const Ended ended = run_product_without_display();
  EXPECT_FALSE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << "the process ended as if all was well";
  EXPECT_THAT(ended.stderr_text,
              HasSubstr("error while running KestrelVane: failed to initialize the window system (no display)\n"));
}

TEST(RunEnds, AFailingStartupContextWithItsOneLineAndStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StartupContextMaker failing = []() -> platform::StartupContext {
    throw std::runtime_error("the asset table is broken");
  };
  EXPECT_EXIT(run({}, failing), ::testing::ExitedWithCode(101),
              ::testing::Eq("the start-up context panicked during creation\n"));
}

}  // namespace
}  // namespace kestrelvane

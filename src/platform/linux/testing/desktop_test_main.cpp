// Entry of the desktop tests, which run under a virtual X server. Besides
// running the tests, the program serves as its own helper client (see
// run_helper_mode) in the modes registered with HelperMode.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/testing/desktop_test_support.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::testing {
namespace {

// Points at a local of main and is set only while the tests run, so desktop_settings_dir() must
// not be called from a helper mode.
ScratchDir* settings_root = nullptr;
std::string self_path;

// The map is a function's static because HelperMode objects register during static initialisation,
// possibly from other source files, before a plain global here need exist.
std::map<std::string, std::function<int()>>& helper_modes() {
  static std::map<std::string, std::function<int()>> modes;
  return modes;
}

// Prints the clipboard's text as a separate X client sees it.
const HelperMode read_clipboard("--read-clipboard", [] {
  // Exit codes: 2 without a display, 1 without text, 0 with the text on stdout. run_helper_mode
  // turns both failures into nullopt.
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  const std::optional<std::string> text = read_clipboard_in_process();
  if (!text) return 1;
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
});

}  // namespace

HelperMode::HelperMode(std::string name, std::function<int()> run) {
  // emplace keeps the first mode registered under a name; a later duplicate is ignored.
  helper_modes().emplace(std::move(name), std::move(run));
}

std::optional<std::string> read_clipboard_in_process() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

const std::filesystem::path& desktop_settings_dir() { return settings_root->path(); }

// Runs this program again with `mode` as its only argument and returns its stdout, or nullopt when
// it cannot start, exits non-zero, is killed or prints invalid UTF-8. The main context keeps
// turning meanwhile, so this process can still answer the child, for example when it owns the
// clipboard being read.
std::optional<std::string> run_helper_mode(const std::string& mode) {
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, self_path.c_str(), mode.c_str(),
                                        nullptr);
  if (!child) {
    g_error_free(error);
    return std::nullopt;
  }
  struct Wait {
    bool done = false;
    bool ok = false;
    std::string out;
  } wait;
  g_subprocess_communicate_utf8_async(
      child, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        gchar* out = nullptr;
        GError* err = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, &err)) {
          w->ok = g_subprocess_get_if_exited(G_SUBPROCESS(source)) && g_subprocess_get_exit_status(G_SUBPROCESS(source)) == 0;
          if (out) w->out = out;
        }
        g_free(out);
        if (err) g_error_free(err);
        w->done = true;
      },
      &wait);
  const gint64 give_up = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!wait.done && g_get_monotonic_time() < give_up) {
    // Polls without blocking, so the 20-second limit is checked even when no event arrives.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  // Even after the kill the loop must run until the callback has fired, because it writes to
  // `wait` on this stack frame.
  if (!wait.done) g_subprocess_force_exit(child);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(child);
  if (!wait.ok) return std::nullopt;
  return wait.out;
}

}  // namespace kestrelvane::testing

int main(int argc, char** argv) {
  using namespace kestrelvane::testing;
  self_path = std::filesystem::canonical("/proc/self/exe").string();
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus under the virtual X server
  if (argc == 2) {
    // A helper mode returns before the scratch settings and GoogleTest are set up. A single
    // argument that names no mode, such as a test filter, falls through to GoogleTest.
    const auto mode = helper_modes().find(argv[1]);
    if (mode != helper_modes().end()) return mode->second();
  }

  // Desktop settings of this run only, so that URI handlers installed on the
  // machine play no part.
  ScratchDir settings;
  settings_root = &settings;
  // Set before GTK starts, as GLib remembers these directories once it has read them.
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    const std::filesystem::path dir = settings / name;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  }

  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it is answered before GTK is initialised.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "no display: run these tests under xvfb-run\n";
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  settings_root = nullptr;
  return result;
}

// Entry of the desktop integration tests. Besides running the tests, the
// program serves as its own helper client (see run_helper_mode).

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "local_network/network_commands.hpp"
#include "platform/linux/desktop_test_support.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::testing {
namespace {

// Points at a local of main and is set only while the tests run, so desktop_settings_dir() must
// not be called in a helper mode or after the run.
ScratchDir* settings_root = nullptr;
std::string self_path;

// Prints the clipboard's text as a separate X client sees it.
int read_clipboard_helper() {
  // Exit status 2 means no display and 1 means no text on the clipboard; run_helper_mode reports
  // both as no result.
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::fwrite(text, 1, std::strlen(text), stdout);
  g_free(text);
  return 0;
}

// Calls the copy command in a process that never opened a display.
int copy_without_display_helper() {
  // Nothing runs this context, so work posted to it would not execute: what is printed is the
  // answer given by the time invoke_handler returns.
  boost::asio::io_context runtime;
  ManagedState state;
  CommandDispatcher dispatcher(state, runtime.get_executor());
  local_network::register_network_commands(dispatcher, platform::make_system_network_service());
  std::string answer;
  Responder responder([&answer](Outcome o) { answer = (o.ok ? "resolved " : "rejected ") + o.value.dump(); });
  dispatcher.invoke_handler("copy_controller_wifi_password", CallPayload{}, responder);
  std::cout << answer;
  return 0;
}

}  // namespace

const std::filesystem::path& desktop_settings_dir() { return settings_root->path(); }

// Starts this executable again with `mode` and collects its output through an asynchronous read.
// The main loop has to keep turning meanwhile, because a child that asks for the clipboard is
// answered by this process when it owns the selection.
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
          // The exit status is only meaningful after a normal exit, so that is asked first; a
          // child ended by a signal counts as failed.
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
    // The iteration does not block, so the 20 second limit is checked even when no event arrives;
    // the short sleep keeps an idle loop from using a whole core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  // The callback writes into `wait` on this stack frame, so the function must not return before it
  // has run. Killing the child brings the pending read to its end, and the loop below then waits
  // for the callback.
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
  // Helper modes branch off before any test setup, and above all before gtk_init_check below,
  // since --copy-without-display needs a process without a display.
  if (argc == 2 && std::strcmp(argv[1], "--read-clipboard") == 0) return read_clipboard_helper();
  if (argc == 2 && std::strcmp(argv[1], "--copy-without-display") == 0) return copy_without_display_helper();

  // Desktop settings of this run only, so that URI handlers installed on the
  // machine play no part.
  ScratchDir settings;
  settings_root = &settings;
  // Set before GTK starts, because GLib remembers these folders once it has looked them up. Helper
  // children inherit them.
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    const std::filesystem::path dir = settings / name;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  }

  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it comes before the display check.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "no display: run these tests under xvfb-run\n";
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  settings_root = nullptr;
  return result;
}

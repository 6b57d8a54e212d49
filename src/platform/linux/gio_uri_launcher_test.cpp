/*
 * Checks that open_uri fails for a scheme without a handler and, for one registered here, passes
 * the whole URI to a handler script.
 */
#include "platform/uri_launcher.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "platform/linux/testing/desktop_test_support.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane {
namespace {

using namespace kestrelvane::testing;

TEST(GioUriLauncher, RefusesAnAddressNothingHandles) {
  EXPECT_FALSE(platform::open_uri("ms-settings:network-wifi"));
}

TEST(GioUriLauncher, OpensTheUriWithTheHandlerOfItsScheme) {
  // A handler of the scheme "kvtest" in this run's desktop settings.
  const std::filesystem::path root = desktop_settings_dir();
  const std::filesystem::path opened = root / "opened.txt";
  const std::filesystem::path handler = root / "handler.sh";
  // The script writes to a .part name and then renames it, so opened.txt never exists half written
  // and the wait below can go by its existence alone.
  write_script(handler, "printf '%s' \"$1\" > '" + opened.string() + ".part' && mv '" + opened.string() + ".part' '" +
                            opened.string() + "'\n");
  write_file(root / "XDG_DATA_HOME" / "applications" / "kvtest-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=KestrelVane test handler\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/kvtest;\nNoDisplay=true\n");
  write_file(root / "XDG_CONFIG_HOME" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/kvtest=kvtest-handler.desktop\n");

  // True means the handler was launched, not that it has finished, hence the wait.
  ASSERT_TRUE(platform::open_uri("kvtest:network-wifi"));
  const gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!std::filesystem::exists(opened) && g_get_monotonic_time() < give_up) {
    // The iteration does not block, so the deadline is still checked when no event comes; the
    // sleep keeps an idle loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
  EXPECT_EQ(read_file(opened), "kvtest:network-wifi");
}

}  // namespace
}  // namespace kestrelvane

#include "platform/uri_launcher.hpp"

#include <gtk/gtk.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "local_network/network_commands.hpp"
#include "platform/linux/desktop_test_support.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane {
namespace {

using namespace kestrelvane::testing;

Outcome call_open_settings() {
  boost::asio::io_context runtime;
  ManagedState managed;
  CommandDispatcher dispatcher{managed, runtime.get_executor()};
  // The settings opened through their Windows address, which nothing here handles.
  local_network::register_network_commands(dispatcher, platform::make_system_network_service(), {},
                                           [] { return platform::open_uri("ms-settings:network-wifi"); });
  std::optional<Outcome> answer;
  Responder responder([&answer](Outcome o) { answer = std::move(o); });
  EXPECT_TRUE(dispatcher.invoke_handler("open_windows_wifi_settings", CallPayload{}, responder));
  return answer.value_or(Outcome{false, "no answer"});
}

TEST(UriLauncher, WifiSettingsWithoutAHandlerRejects) {
  EXPECT_FALSE(platform::open_uri("ms-settings:network-wifi"));
  const Outcome outcome = call_open_settings();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Unable to open Windows Wi-Fi Settings.");
}

TEST(UriLauncher, OpensTheUriWithTheHandlerOfItsScheme) {
  // A handler of the scheme "kvtest" in this run's desktop settings.
  const std::filesystem::path root = desktop_settings_dir();
  const std::filesystem::path opened = root / "opened.txt";
  const std::filesystem::path handler = root / "handler.sh";
  write_script(handler, "printf '%s' \"$1\" > '" + opened.string() + ".part' && mv '" + opened.string() + ".part' '" +
                            opened.string() + "'\n");
  write_file(root / "XDG_DATA_HOME" / "applications" / "kvtest-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=KestrelVane test handler\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/kvtest;\nNoDisplay=true\n");
  write_file(root / "XDG_CONFIG_HOME" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/kvtest=kvtest-handler.desktop\n");

  ASSERT_TRUE(platform::open_uri("kvtest:network-wifi"));
  const gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!std::filesystem::exists(opened) && g_get_monotonic_time() < give_up) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
  EXPECT_EQ(read_file(opened), "kvtest:network-wifi");
}

}  // namespace
}  // namespace kestrelvane

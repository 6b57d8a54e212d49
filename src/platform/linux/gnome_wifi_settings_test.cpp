#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/testing/desktop_test_support.hpp"
#include "platform/linux/engine_caches.h"
#include "platform/linux/painting_environment.h"
#include "platform/network_service.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane {
namespace {

using namespace kestrelvane::testing;

// The engine's choices hold for the console's own web processes only: the
// Wi-Fi settings it opens for the operator are another program, which must
// start as the desktop would start it.
TEST(GnomeWifiSettings, OpenWithNoneOfTheEnginesChoices) {
  const std::filesystem::path root = desktop_settings_dir();
  const std::filesystem::path seen = root / "wifi-settings-environment.txt";
  const std::filesystem::path panel = root / "wifi-panel.sh";
  write_script(panel, "env > '" + seen.string() + ".part' && mv '" + seen.string() + ".part' '" + seen.string() +
                          "'\n");
  write_file(root / "XDG_DATA_HOME" / "applications" / "gnome-wifi-panel.desktop",
             "[Desktop Entry]\nType=Application\nName=Wi-Fi\nExec=" + panel.string() + "\nNoDisplay=true\n");

  // The choices as the console makes them on a machine without a GPU.
  const std::vector<std::pair<std::string, std::string>> choices = {
      {KV_COLLECTOR_VARIABLE, "0"},
      {KV_CPU_RENDERING_VARIABLE, "1"},
      {KV_PAINTING_FEATURES, "UseDamagingInformationForCompositing=1"},
  };
  for (const auto& [name, value] : choices) g_setenv(name.c_str(), value.c_str(), TRUE);
  g_setenv("KV_UNRELATED_SETTING", "kept", TRUE);
  const bool opened = platform::open_wifi_settings();
  for (const auto& [name, value] : choices) g_unsetenv(name.c_str());
  g_unsetenv("KV_UNRELATED_SETTING");
  ASSERT_TRUE(opened);

  const gint64 give_up = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!std::filesystem::exists(seen) && g_get_monotonic_time() < give_up) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
  const std::string environment = "\n" + read_file(seen).value_or("");
  EXPECT_NE(environment.find("\nKV_UNRELATED_SETTING=kept\n"), std::string::npos) << environment;
  for (const auto& [name, value] : choices) {
    EXPECT_EQ(environment.find("\n" + name + "="), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace kestrelvane

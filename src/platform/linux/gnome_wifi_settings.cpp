#include "platform/linux/gnome_wifi_settings.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>

#include "platform/linux/engine_caches.h"
#include "platform/linux/painting_environment.h"

namespace kestrelvane::platform {
namespace {

// How the engine runs and paints is chosen in this program's environment for
// its own web processes. The settings are another program, started as the
// desktop would start it: they take none of those choices.
constexpr const char* ENGINE_CHOICES[] = {KV_COLLECTOR_VARIABLE, KV_CPU_RENDERING_VARIABLE, KV_PAINTING_FEATURES};

bool launch(GAppInfo* app) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const char* choice : ENGINE_CHOICES) g_app_launch_context_unsetenv(context, choice);
  GError* error = nullptr;
  const bool launched = g_app_info_launch(app, nullptr, context, &error);
  if (error) g_error_free(error);
  g_object_unref(context);
  return launched;
}

// The control centre itself, told to open its Wi-Fi panel: its program as its
// desktop entry names it, with the panel's name as the one argument.
bool launch_control_centre_panel(const char* desktop_id) {
  GDesktopAppInfo* centre = g_desktop_app_info_new(desktop_id);
  if (!centre) return false;
  bool launched = false;
  const char* executable = g_app_info_get_executable(G_APP_INFO(centre));
  gchar* program = executable ? g_find_program_in_path(executable) : nullptr;
  if (program) {
    gchar* quoted = g_shell_quote(program);
    const std::string command = std::string(quoted) + " wifi";
    g_free(quoted);
    GError* error = nullptr;
    GAppInfo* panel = g_app_info_create_from_commandline(command.c_str(), "Wi-Fi", G_APP_INFO_CREATE_NONE, &error);
    if (error) g_error_free(error);
    if (panel) {
      launched = launch(panel);
      g_object_unref(panel);
    }
    g_free(program);
  }
  g_object_unref(centre);
  return launched;
}

}  // namespace

bool open_gnome_wifi_settings() {
  // The panel's own entry where the control centre installs one.
  if (GDesktopAppInfo* panel = g_desktop_app_info_new("gnome-wifi-panel.desktop")) {
    const bool launched = launch(G_APP_INFO(panel));
    g_object_unref(panel);
    if (launched) return true;
  }
  for (const char* centre : {"org.gnome.Settings.desktop", "gnome-control-center.desktop"}) {
    if (launch_control_centre_panel(centre)) return true;
  }
  return false;
}

}  // namespace kestrelvane::platform

// The desktop's network service and Wi-Fi settings on Linux.

#include <gio/gio.h>

#include "platform/linux/gnome_wifi_settings.hpp"
#include "platform/linux/network_manager_service.hpp"
#include "platform/network_service.hpp"

namespace kestrelvane::platform {

std::shared_ptr<NetworkService> make_system_network_service() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (error) g_error_free(error);
  // Without a system bus address the service answers as one that is not there.
  std::string text = address ? address : "";
  g_free(address);
  return make_network_manager_service(std::move(text));
}

bool open_wifi_settings() { return open_gnome_wifi_settings(); }

}  // namespace kestrelvane::platform

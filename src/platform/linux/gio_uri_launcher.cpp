/*
 * Asks GIO to start the default handler of the URI's scheme and returns whether that succeeded.
 */
#include "platform/uri_launcher.hpp"

#include <gio/gio.h>

namespace kestrelvane::platform {

bool open_uri(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return launched != FALSE;
}

}  // namespace kestrelvane::platform

#pragma once

namespace kestrelvane::platform {

// Opens the Wi-Fi panel of the GNOME control centre: the panel's own desktop
// entry where one is installed, else the control centre told to show it.
// True once one of them has started.
bool open_gnome_wifi_settings();

}  // namespace kestrelvane::platform

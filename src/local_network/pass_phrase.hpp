#pragma once

#include <string>

namespace kestrelvane::local_network {

// The WPA2 pass phrase of the controller's access point, a setting of the
// build. It goes only into the WLAN profile being installed and onto the
// clipboard when asked: never to the page, a log or any other file.
std::string controller_wifi_pass_phrase();

}  // namespace kestrelvane::local_network

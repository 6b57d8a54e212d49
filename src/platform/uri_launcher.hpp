#pragma once

#include <string>

namespace kestrelvane::platform {

// Asks the desktop to open `uri` with the application registered for its
// scheme. True once the desktop has accepted the request; false when nothing
// handles the scheme or the launch fails.
bool open_uri(const std::string& uri);

}  // namespace kestrelvane::platform

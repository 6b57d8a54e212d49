#pragma once
// The main window's behaviour: held maximised, its caption guarded.

#include <optional>
#include <string>

#include "platform/web_view_host.hpp"

namespace kestrelvane {

// Keeps the main window maximised: a resize or move that leaves it neither
// minimised nor maximised is followed by maximising it again.
void keep_main_window_maximized(platform::HostWindow& window, platform::WindowEvent event);

// The setup hook: the window "main" must be there. Its caption guard comes
// with it: the platform's window installs its own when it is made.
std::optional<std::string> setup_main_window(platform::HostApp& app);

}  // namespace kestrelvane

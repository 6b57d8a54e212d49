#pragma once

#include <gtk/gtk.h>

#include <string>

namespace kestrelvane::platform {

// The main window's title bar: the title, a minimise and a close button. The
// window is held maximised, so there is no maximise or restore button.
GtkWidget* make_main_title_bar(const std::string& title);

}  // namespace kestrelvane::platform

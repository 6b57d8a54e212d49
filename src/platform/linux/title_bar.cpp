#include "platform/linux/title_bar.hpp"

namespace kestrelvane::platform {

// A title bar of our own, so that presses on the caption can be refused (the
// main window is never dragged). Its layout is fixed here rather than taken
// from the desktop's settings, which may add a maximise button.
GtkWidget* make_main_title_bar(const std::string& title) {
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,close");
  return header;
}

}  // namespace kestrelvane::platform

#include "platform/linux/title_bar.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestrelvane::platform {
namespace {

// The style classes of every button inside `widget` ("minimize", "close", ...).
void collect_button_classes(GtkWidget* widget, std::multiset<std::string>& classes) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    for (const char* name : {"minimize", "maximize", "close"}) {
      if (gtk_style_context_has_class(style, name)) classes.insert(name);
    }
  }
  // The window buttons are internal children of the title bar.
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) {
          collect_button_classes(child, *static_cast<std::multiset<std::string>*>(data));
        },
        &classes);
  }
}

TEST(MainTitleBar, OffersMinimiseAndCloseOnly) {
  // Whatever the desktop asks for, the window is held maximised.
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  GtkWidget* title_bar = make_main_title_bar("KestrelVane");
  // The title bar makes its window buttons once it sits in its window; they
  // are not drawn here (this run has no icon theme).
  gtk_window_set_titlebar(GTK_WINDOW(window), title_bar);
  gtk_widget_realize(window);

  std::multiset<std::string> classes;
  collect_button_classes(title_bar, classes);
  EXPECT_EQ(classes, (std::multiset<std::string>{"close", "minimize"}));
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(title_bar)), "KestrelVane");
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace kestrelvane::platform

#include "platform/linux/host_window.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/linux/title_bar.hpp"
#include "platform/window_messages.hpp"

namespace kestrelvane::platform {
namespace {

// The caption guard: presses on the title bar itself (not its buttons) are
// handled like caption messages of the main window's message filter.
gboolean on_caption_press(GtkWidget*, GdkEventButton* event, gpointer) {
  using namespace window_message;
  std::uint32_t message = 0;
  if (event->type == GDK_BUTTON_PRESS) message = NCLBUTTONDOWN;
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) message = NCLBUTTONDBLCLK;
  if (message == 0) return FALSE;
  // Any button on the caption counts: the title bar's own menu offers only
  // moving, sizing and restoring besides what the buttons do.
  return main_window_message_action(message, HTCAPTION, false) == MessageAction::swallow ? TRUE : FALSE;
}

}  // namespace

GtkHostWindow::GtkHostWindow(const WindowSettings& settings, GtkWidget* content, WindowEventHandler on_event)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      label_(settings.label),
      on_event_(std::move(on_event)) {
  GtkWidget* window = GTK_WIDGET(window_);
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  gtk_widget_set_size_request(content, settings.min_width, settings.min_height);

  // The caption guard goes with the title bar.
  GtkWidget* titlebar = make_main_title_bar(settings.title);
  gtk_widget_add_events(titlebar, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(titlebar, "button-press-event", G_CALLBACK(on_caption_press), nullptr);
  gtk_window_set_titlebar(window_, titlebar);

  char css[160];
  std::snprintf(css, sizeof css, "window, .background { background-color: #%02x%02x%02x; }",
                settings.background[0], settings.background[1], settings.background[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  gtk_container_add(GTK_CONTAINER(window), content);
  g_signal_connect(window, "configure-event", G_CALLBACK(&GtkHostWindow::on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkHostWindow::on_window_state), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  if (settings.maximized) gtk_window_maximize(window_);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(content);
}

std::optional<bool> GtkHostWindow::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return std::nullopt;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> GtkHostWindow::is_maximized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return std::nullopt;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

std::optional<std::string> GtkHostWindow::maximize() {
  if (!gtk_widget_get_realized(GTK_WIDGET(window_))) return std::string("the window is not realized");
  gtk_window_maximize(window_);
  return std::nullopt;
}

void GtkHostWindow::report(WindowEvent event) {
  if (on_event_) on_event_(*this, event);
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  const bool moved = event->x != self->last_x_ || event->y != self->last_y_;
  const bool resized = event->width != self->last_width_ || event->height != self->last_height_;
  self->last_x_ = event->x;
  self->last_y_ = event->y;
  self->last_width_ = event->width;
  self->last_height_ = event->height;
  if (resized) self->report(WindowEvent::resized);
  if (moved) self->report(WindowEvent::moved);
  return FALSE;
}

// The window system may tell a state change apart from the geometry change
// that comes with it; a change of the maximised or minimised state counts as
// a resize, so that the handler sees the final state.
gboolean GtkHostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  constexpr auto watched = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN;
  if (event->changed_mask & watched) static_cast<GtkHostWindow*>(data)->report(WindowEvent::resized);
  return FALSE;
}

}  // namespace kestrelvane::platform

#pragma once
// The main window: a GTK window around the web view, made from the window
// settings, that tells the window logic of every move and resize. It holds
// the caption guard: presses on its title bar (not on the title bar's
// buttons) go through the main window's message filter (window_messages),
// which refuses a drag and a double click there.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/host_config.hpp"
#include "platform/web_view_host.hpp"

namespace kestrelvane::platform {

class GtkHostWindow final : public HostWindow {
 public:
  // Makes and shows the window around `content`, which takes the focus;
  // closing the window ends the main loop. `on_event` hears of its moves
  // and resizes.
  GtkHostWindow(const WindowSettings& settings, GtkWidget* content, WindowEventHandler on_event);

  GtkHostWindow(const GtkHostWindow&) = delete;
  GtkHostWindow& operator=(const GtkHostWindow&) = delete;

  std::string label() const override { return label_; }
  std::optional<bool> is_minimized() const override;
  std::optional<bool> is_maximized() const override;
  std::optional<std::string> maximize() override;

  GtkWindow* gtk() const { return window_; }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  void report(WindowEvent event);

  GtkWindow* window_;
  std::string label_;
  WindowEventHandler on_event_;
  int last_x_ = -1, last_y_ = -1, last_width_ = -1, last_height_ = -1;
};

}  // namespace kestrelvane::platform

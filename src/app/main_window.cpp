#include "app/main_window.hpp"

#include <iostream>

namespace kestrelvane {

void keep_main_window_maximized(platform::HostWindow& window, platform::WindowEvent event) {
  if (window.label() != "main") return;
  if (event != platform::WindowEvent::resized && event != platform::WindowEvent::moved) return;
  auto minimized = window.is_minimized();
  if (!minimized || *minimized) return;
  auto maximized = window.is_maximized();
  if (!maximized || *maximized) return;
  if (auto error = window.maximize()) {
    std::cerr << "Unable to keep the main window maximized: " << *error << std::endl;
  }
}

std::optional<std::string> setup_main_window(platform::HostApp& app) {
  platform::HostWindow* window = app.window("main");
  if (!window) return std::string("Main window unavailable");
  std::string error;
  auto handle = app.native_handle(*window, error);
  if (!handle) return error;
  return platform::install_main_window_filter(*handle);
}

}  // namespace kestrelvane

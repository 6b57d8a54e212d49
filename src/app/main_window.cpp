/*
 * Answers window events by maximizing again when needed, and turns a missing window at setup into
 * an error text.
 */
#include "app/main_window.hpp"

#include <iostream>

namespace kestrelvane {

void keep_main_window_maximized(platform::HostWindow& window, platform::WindowEvent event) {
  if (window.label() != "main") return;
  if (event != platform::WindowEvent::resized && event != platform::WindowEvent::moved) return;
  auto minimized = window.is_minimized();
  if (!minimized || *minimized) return;
  auto maximized = window.is_maximized();
  // An empty answer counts as a reason to stop. Should maximizing raise another resize, this check
  // ends the cycle.
  if (!maximized || *maximized) return;
  if (auto error = window.maximize()) {
    std::cerr << "Unable to keep the main window maximized: " << *error << std::endl;
  }
}

std::optional<std::string> setup_main_window(platform::HostApp& app) {
  if (!app.window("main")) return std::string("Main window unavailable");
  return std::nullopt;
}

}  // namespace kestrelvane

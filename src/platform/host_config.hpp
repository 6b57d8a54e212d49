#pragma once
// What the web view host is built from: the application's identity, the main
// window's settings, the content-security policy of its pages and their
// permission set. The application fills it in from its built-in constants.

#include <string>
#include <vector>

namespace kestrelvane {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string author;
  std::string package_name;
};

struct WindowSettings {
  std::string label;
  std::string title;
  std::string page;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  // Red, green, blue; fully opaque.
  unsigned char background[3] = {0, 0, 0};
};

// Which host capabilities the window's pages may use beyond the application
// commands. This host offers the page nothing but the web notification
// interface (permission query, request, show); every other permission request
// of the engine is denied, and the window cannot be moved, resized, minimised
// or closed from the page.
struct PermissionSet {
  std::string window_label;
  std::string origin;  // grants hold only for pages of this origin
  std::vector<std::string> granted;
};

struct BuiltInConfig {
  Identity identity;
  WindowSettings window;
  std::string content_security_policy;
  PermissionSet permissions;
};

}  // namespace kestrelvane

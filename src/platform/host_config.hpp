#pragma once
// What the web view host is built from: the application's identity, the main
// window's settings and the content-security policy of its pages. The
// application fills it in from its built-in constants.

#include <string>

namespace kestrelvane {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  bool operator==(const Version&) const = default;
};

struct Identity {
  std::string product_name;
  Version version;
  // Names the folders of the engine's data and cache.
  std::string identifier;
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

struct BuiltInConfig {
  Identity identity;
  WindowSettings window;
  std::string content_security_policy;
};

}  // namespace kestrelvane

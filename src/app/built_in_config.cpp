/*
 * Assembles the application's fixed identity, window settings and content security policy.
 * make_built_in_config fills one BuiltInConfig and takes the policy from
 * build_content_security_policy, which joins a fixed list of connection sources with the hosts it
 * is given. Nothing is read from outside and no state is kept, so equal arguments give equal text.
 */
#include "app/built_in_config.hpp"

#include <vector>

#include "deployment_config.hpp"

namespace kestrelvane {

namespace {
// The bridge reaches native code through the engine's script message handler,
// not through a network origin; this reserved name keeps the policy's slot for
// the host's IPC origin and resolves nowhere.
constexpr std::string_view IPC_ORIGIN = "http://ipc.kestrelvane.localhost";

// Cuts the scheme and the path off an origin and keeps a port if there is one. With scheme
// `https`, `://` is found at 5, so 8 characters go; text without a scheme or slash comes back
// whole.
std::string host_of(std::string_view origin) {
  auto scheme_end = origin.find("://");
  if (scheme_end != std::string_view::npos) origin.remove_prefix(scheme_end + 3);
  auto slash = origin.find('/');
  if (slash != std::string_view::npos) origin = origin.substr(0, slash);
  return std::string(origin);
}
}  // namespace

std::string build_content_security_policy(std::string_view mdns_host, std::string_view tailnet_domain,
                                          std::string_view internet_origin) {
  const std::string mdns(mdns_host);
  const std::string tailnet(tailnet_domain);
  // A source without a port covers only its scheme's default port, so the mDNS host and the two
  // fixed addresses are listed again with 8443.
  std::vector<std::string> connect = {
      "'self'",
      std::string(IPC_ORIGIN),
      "http://localhost:*",
      "https://*.local",
      "https://*." + tailnet,
      "ws://localhost:*",
      "wss://*.local",
      "wss://*." + tailnet,
      "https://" + mdns,
      "wss://" + mdns,
      "https://" + mdns + ":8443",
      "wss://" + mdns + ":8443",
      "https://192.168.100.155",
      "wss://192.168.100.155",
      "https://192.168.100.155:8443",
      "wss://192.168.100.155:8443",
      "https://10.42.0.1",
      "wss://10.42.0.1",
      "https://10.42.0.1:8443",
      "wss://10.42.0.1:8443",
  };
  if (!internet_origin.empty()) {
    const std::string internet_host = host_of(internet_origin);
    connect.push_back("https://" + internet_host);
    connect.push_back("wss://" + internet_host);
  }

  std::string policy = "default-src 'self'; connect-src";
  for (const auto& source : connect) policy += " " + source;
  // script-src stays last, with no closing semicolon: the page's script hash is appended to the
  // end of this text and must fall inside that directive.
  policy += "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'";
  return policy;
}

BuiltInConfig make_built_in_config() {
  BuiltInConfig config;
  config.identity = Identity{
      "KestrelVane",
      // The build's version (the project's in CMakeLists.txt).
      Version{KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_PATCH},
      deployment::APPLICATION_IDENTIFIER,
  };
  config.window.label = "main";
  config.window.title = "KestrelVane";
  config.window.page = "index.html";
  config.window.width = 1280;
  config.window.height = 800;
  config.window.min_width = 960;
  config.window.min_height = 640;
  config.window.maximized = true;
  config.window.background[0] = 0x09;
  config.window.background[1] = 0x0b;
  config.window.background[2] = 0x0d;
  config.content_security_policy = build_content_security_policy(
      deployment::CONTROLLER_MDNS_HOST, deployment::TAILNET_DOMAIN, deployment::INTERNET_ORIGIN);
  return config;
}

}  // namespace kestrelvane

#include "local_network/pass_phrase.hpp"

#include "build_secrets.hpp"

namespace kestrelvane::local_network {

std::string controller_wifi_pass_phrase() { return build_secrets::CONTROLLER_WIFI_PASS_PHRASE; }

}  // namespace kestrelvane::local_network

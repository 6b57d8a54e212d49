#include "local_tls/transport_error.hpp"

namespace kestrelvane::local_tls {

LocalTransportError transport_error(std::string_view code, std::string_view message) {
  return LocalTransportError{std::string(code), std::string(message)};
}

nlohmann::json to_json(const LocalTransportError& error) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  return out;
}

}  // namespace kestrelvane::local_tls

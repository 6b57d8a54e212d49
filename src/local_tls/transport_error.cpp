#include "local_tls/transport_error.hpp"

namespace kestrelvane::local_tls {

LocalTransportError transport_error(std::string_view code, std::string_view message) {
  return LocalTransportError{std::string(code), std::string(message)};
}

json to_json(const LocalTransportError& error) {
  json out = json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  return out;
}

}  // namespace kestrelvane::local_tls

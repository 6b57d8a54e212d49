#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_tls/transport_error.hpp"

namespace kestrelvane::local_tls {

// A message of a stream's channel: {"event": "chunk"|"end"|"error", "data": ...}.
struct StreamEvent {
  enum class Kind { Chunk, End, Error } kind = Kind::End;
  std::string bytes;            // chunk: the frame's bytes, Base64 on the page's side
  LocalTransportError error;    // error

  static StreamEvent chunk(std::string bytes) { return {Kind::Chunk, std::move(bytes), {}}; }
  static StreamEvent end() { return {Kind::End, {}, {}}; }
  static StreamEvent failure(LocalTransportError error) { return {Kind::Error, {}, std::move(error)}; }
};

// A message of a socket's channel: {"event": "open"|"text"|"closed"|"error", "data": ...}.
struct WsEvent {
  enum class Kind { Open, Text, Closed, Error } kind = Kind::Open;
  std::string message;       // text
  std::uint16_t code = 0;    // closed
  std::string reason;        // closed
  LocalTransportError error; // error

  static WsEvent open() { return {}; }
  static WsEvent text(std::string message) { return {Kind::Text, std::move(message), 0, {}, {}}; }
  static WsEvent closed(std::uint16_t code, std::string reason) { return {Kind::Closed, {}, code, std::move(reason), {}}; }
  static WsEvent failure(LocalTransportError error) { return {Kind::Error, {}, 0, {}, std::move(error)}; }
};

nlohmann::ordered_json to_json(const StreamEvent& event);
nlohmann::ordered_json to_json(const WsEvent& event);

// Text that is valid UTF-8 as given, otherwise with each malformed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace kestrelvane::local_tls

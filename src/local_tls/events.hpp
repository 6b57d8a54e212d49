#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/secure_memory.hpp"

#include "local_tls/transport_error.hpp"

namespace kestrelvane::local_tls {

// A message of a stream's channel: {"event": "chunk"|"end"|"error", "data": ...}.
struct StreamEvent {
  enum class Kind { Chunk, End, Error } kind = Kind::End;
  WipedText bytes;              // chunk: the frame's bytes, Base64 on the page's side
  LocalTransportError error;    // error

  static StreamEvent chunk(WipedText bytes) { return {Kind::Chunk, std::move(bytes), {}}; }
  static StreamEvent end() { return {Kind::End, {}, {}}; }
  static StreamEvent failure(LocalTransportError error) { return {Kind::Error, {}, std::move(error)}; }
};

// A message of a socket's channel: {"event": "open"|"text"|"part"|"closed"|"error", "data": ...}.
// A text too large for one delivery comes as one or more `part` messages with
// its leading pieces, then a `text` with its last piece.
struct WsEvent {
  enum class Kind { Open, Text, Part, Closed, Error } kind = Kind::Open;
  std::string message;       // text, part
  std::uint16_t code = 0;    // closed
  std::string reason;        // closed
  LocalTransportError error; // error

  static WsEvent open() { return {}; }
  static WsEvent text(std::string message) { return {Kind::Text, std::move(message), 0, {}, {}}; }
  static WsEvent part(std::string message) { return {Kind::Part, std::move(message), 0, {}, {}}; }
  static WsEvent closed(std::uint16_t code, std::string reason) { return {Kind::Closed, {}, code, std::move(reason), {}}; }
  static WsEvent failure(LocalTransportError error) { return {Kind::Error, {}, 0, {}, std::move(error)}; }
};

json to_json(const StreamEvent& event);
json to_json(const WsEvent& event);

// The length of the longest leading piece of `text` of at most `limit` bytes
// that ends between two characters; a piece never splits a character's bytes.
// Where no boundary lies within a character's length of `limit` (bytes that
// are no UTF-8), the piece is `limit` bytes long.
std::size_t utf8_piece_length(std::string_view text, std::size_t limit);

}  // namespace kestrelvane::local_tls

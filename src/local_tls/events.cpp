/*
 * Builds the JSON messages of the stream and socket channels, adding "data" only for kinds that
 * carry some, and finds where a long text can be cut.
 */
#include "local_tls/events.hpp"

#include "lib/page_bytes.hpp"

namespace kestrelvane::local_tls {

json to_json(const StreamEvent& event) {
  json out = json::object();
  switch (event.kind) {
    case StreamEvent::Kind::Chunk:
      out["event"] = "chunk";
      out["data"] = json{{"bytesBase64", page_bytes(std::string_view(event.bytes))}};
      break;
    case StreamEvent::Kind::End:
      out["event"] = "end";
      break;
    case StreamEvent::Kind::Error:
      out["event"] = "error";
      out["data"] = to_json(event.error);
      break;
  }
  return out;
}

json to_json(const WsEvent& event) {
  json out = json::object();
  switch (event.kind) {
    case WsEvent::Kind::Open:
      out["event"] = "open";
      break;
    case WsEvent::Kind::Text:
      out["event"] = "text";
      out["data"] = json{{"message", event.message}};
      break;
    case WsEvent::Kind::Part:
      out["event"] = "part";
      out["data"] = json{{"message", event.message}};
      break;
    case WsEvent::Kind::Closed:
      out["event"] = "closed";
      out["data"] = json{{"code", event.code}, {"reason", event.reason}};
      break;
    case WsEvent::Kind::Error:
      out["event"] = "error";
      out["data"] = to_json(event.error);
      break;
  }
  return out;
}

std::size_t utf8_piece_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // A UTF-8 continuation byte has the form 10xxxxxx. Index `limit` is readable because the text is
  // longer than that.
  auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // Tries `limit` and up to three bytes before it, since a character has at most four. For
  // "ab\xC3\xA9cd" and limit 3, index 3 holds A9, a continuation, and index 2 holds C3, so the
  // piece is 2 bytes. Stopping above 0 keeps a nonzero limit from yielding an empty piece.
  for (std::size_t cut = limit; cut > 0 && limit - cut < 4; --cut) {
    if (!continues(cut)) return cut;
  }
  return limit;
}

}  // namespace kestrelvane::local_tls

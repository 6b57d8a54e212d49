#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace kestrelvane::local_tls {

using HeaderPair = std::pair<std::string, std::string>;

// The request the page hands to `local_https_request` and `local_https_stream_start`.
struct LocalHttpRequest {
  std::string url;
  std::string method;
  std::vector<HeaderPair> headers;
  std::optional<WipedText> body;  // the owner's password travels in one
  std::optional<std::uint64_t> timeout_ms;
};

// Reads a request from its JSON form: an object with the members `url`,
// `method`, `headers`, optional `body` and `timeoutMs`, or an array of exactly
// those five in that order. Gives nothing and fills `mismatch` when the value
// cannot be read. Fits `ArgReader::value`.
std::optional<LocalHttpRequest> read_local_http_request(const json& value, std::string& mismatch);

struct LocalHttpResponse {
  std::uint16_t status = 0;
  std::string status_text;
  std::vector<HeaderPair> headers;
  ByteVector body;  // the raw bytes; `bodyBase64` on the page's side
  std::string url;
};

struct LocalHttpStreamStart {
  std::uint64_t stream_id = 0;
  LocalHttpResponse response;
};

json to_json(const LocalHttpResponse& response);
// The body goes out as bytes (a JSON binary value) that the page reads as
// Base64 text; the host decides how they travel.
json to_json(LocalHttpResponse&& response);
json to_json(LocalHttpStreamStart&& start);
json to_json(const LocalHttpStreamStart& start);

// The standard reason phrase of a status code; empty for a code without one.
std::string_view reason_phrase(unsigned status);

// Whether an answer header value may be handed to the page: tabs and visible
// ASCII only (an empty value too).
bool is_forwardable_header_value(std::string_view value);

// The per-step time-out of a request: 10 s by default, otherwise clamped to 250 ms .. 120 s.
std::chrono::milliseconds request_timeout(std::optional<std::uint64_t> timeout_ms);

// The largest body `local_https_request` accepts, in bytes.
inline constexpr std::size_t MAX_RESPONSE_BODY = 16u * 1024u * 1024u;

}  // namespace kestrelvane::local_tls

/*
 * Turns the JSON of a local HTTP request into a typed record, and typed answers back into JSON for
 * the page. Small readers handle the members in turn; the first that fails describes the trouble
 * in `mismatch` and ends the reading, so a half-read request never gets out. In the other
 * direction, the JSON of a stream start wraps that of a plain answer. The rest are rules without
 * state: the phrase for a status code, the filter for header values and the bounds of the
 * time-out.
 */
#include "local_tls/records.hpp"

#include <algorithm>

#include <openssl/evp.h>

#include "lib/command_dispatcher.hpp"
#include "lib/page_bytes.hpp"

namespace kestrelvane::local_tls {
namespace {

// Part of the refusal text that callers receive and tests compare word for word.
constexpr std::string_view RECORD = "struct LocalHttpRequest";

std::string member_mismatch(std::string_view member, const json& value, std::string_view expected) {
  return "invalid type for field `" + std::string(member) + "`: " + ArgReader::describe(value) + ", expected " +
         std::string(expected);
}

// Like the readers below, returns true with `mismatch` untouched, or false with a text in it. The
// fuzz target traps on a refusal without text, so a new failing branch must fill it too.
bool read_text(const json& v, std::string_view member, std::string& out, std::string& mismatch) {
  if (!v.is_string()) {
    mismatch = member_mismatch(member, v, "a string");
    return false;
  }
  out = v.get<std::string>();
  return true;
}

// On failure `out` may already hold the pairs before the bad one; the caller then drops the whole
// request.
bool read_headers(const json& v, std::vector<HeaderPair>& out, std::string& mismatch) {
  if (!v.is_array()) {
    mismatch = member_mismatch("headers", v, "a sequence");
    return false;
  }
  out.reserve(v.size());
  for (const json& pair : v) {
    // The shape is tested first, so the two elements are indexed only in an array of exactly two.
    // The message describes the bad pair, not the whole list.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      mismatch = member_mismatch("headers", pair, "a tuple of size 2 of strings");
      return false;
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return true;
}

// Null leaves `out` without a value, while an empty string gives it an empty text, so the two stay
// distinct.
bool read_body(const json& v, std::optional<WipedText>& out, std::string& mismatch) {
  if (v.is_null()) return true;
  if (!v.is_string()) {
    mismatch = member_mismatch("body", v, "a string or null");
    return false;
  }
  // Straight into the text that zeroes itself: the call's own text is
  // zeroed by whoever read it.
  const std::string& body = v.get_ref<const std::string&>();
  out.emplace(body.data(), body.size());
  return true;
}

bool read_timeout(const json& v, std::optional<std::uint64_t>& out, std::string& mismatch) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  // The parser stores non-negative integers as unsigned; a value built from a signed C++ integer
  // arrives here instead. -1 fails this test and 2.5 is no integer, so both end in the mismatch.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  mismatch = member_mismatch("timeoutMs", v, "u64 or null");
  return false;
}

}  // namespace

std::optional<LocalHttpRequest> read_local_http_request(const json& value, std::string& mismatch) {
  LocalHttpRequest request;
  if (value.is_array()) {
    // The elements are read by position, so the length is settled before indexing. An absent body
    // or time-out must be written as null: four elements are refused.
    if (value.size() < 5) {
      mismatch = "invalid length " + std::to_string(value.size()) + ", expected " + std::string(RECORD) +
                 " with 5 elements";
      return std::nullopt;
    }
    if (value.size() > 5) {
      mismatch = "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
      return std::nullopt;
    }
    if (!read_text(value[0], "url", request.url, mismatch) || !read_text(value[1], "method", request.method, mismatch) ||
        !read_headers(value[2], request.headers, mismatch) || !read_body(value[3], request.body, mismatch) ||
        !read_timeout(value[4], request.timeout_ms, mismatch)) {
      return std::nullopt;
    }
    return request;
  }
  if (!value.is_object()) {
    mismatch = "invalid type: " + ArgReader::describe(value) + ", expected " + std::string(RECORD);
    return std::nullopt;
  }
  // Presence comes before types, so `{"url":7}` is reported as missing `method`. This also guards
  // the lookups below, since `[]` on a const json object needs the key to exist.
  for (const char* required : {"url", "method", "headers"}) {
    if (!value.contains(required)) {
      mismatch = "missing field `" + std::string(required) + "`";
      return std::nullopt;
    }
  }
  if (!read_text(value["url"], "url", request.url, mismatch) ||
      !read_text(value["method"], "method", request.method, mismatch) ||
      !read_headers(value["headers"], request.headers, mismatch)) {
    return std::nullopt;
  }
  // For the two optional members, missing and null both leave the field empty. Unknown members are
  // never looked at, so they cause no refusal.
  if (auto body = value.find("body"); body != value.end() && !read_body(*body, request.body, mismatch)) {
    return std::nullopt;
  }
  if (auto timeout = value.find("timeoutMs"); timeout != value.end() && !read_timeout(*timeout, request.timeout_ms, mismatch)) {
    return std::nullopt;
  }
  return request;
}

json to_json(const LocalHttpResponse& response) {
  // A list of pairs, unlike an object, keeps the order and repeated names:
  // `[["a","1"],["a","2"]]`.
  json headers = json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(json::array({name, value}));
  json out = json::object();
  out["status"] = response.status;
  out["statusText"] = response.status_text;
  out["headers"] = std::move(headers);
  out["bodyBase64"] = json::binary(response.body);
  out["url"] = response.url;
  return out;
}

// Takes the body over rather than copying megabytes.
json to_json(LocalHttpResponse&& response) {
  // The body must leave `response` before the copying overload runs, or that call would copy it.
  // The member it writes is then replaced with the real bytes.
  ByteVector body = std::move(response.body);
  json out = to_json(static_cast<const LocalHttpResponse&>(response));
  out["bodyBase64"] = page_bytes(std::move(body));
  return out;
}

json to_json(LocalHttpStreamStart&& start) { return to_json(static_cast<const LocalHttpStreamStart&>(start)); }

json to_json(const LocalHttpStreamStart& start) {
  json out = json::object();
  out["streamId"] = start.stream_id;
  out["response"] = to_json(start.response);
  return out;
}

// There are no 3xx entries, so 302 gives the empty text just as the unlisted 599 does. The views
// point at string literals and stay valid for the whole run.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool is_forwardable_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // As an unsigned byte, 0xE9 compares as 233 whether or not `char` is signed. Line breaks,
    // other control characters and DEL (0x7F) are refused as well.
    auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

std::chrono::milliseconds request_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(10'000);
  // Clamping happens on the unsigned value, before the conversion to a signed count:
  // 18446744073709551615 becomes 120000 instead of wrapping to a negative time. An explicit 0
  // becomes 250; only an absent value gets the default.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 250, 120'000));
}

}  // namespace kestrelvane::local_tls

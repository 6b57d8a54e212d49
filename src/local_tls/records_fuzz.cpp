// Feeds arbitrary bytes, read as JSON, to the reader of the request record.
#include <string>

#include "local_tls/records.hpp"

using namespace kestrelvane::local_tls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrelvane::json value = kestrelvane::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  std::string mismatch;
  auto request = read_local_http_request(value, mismatch);
  if (request.has_value() == !mismatch.empty()) __builtin_trap();  // exactly one of the two
  if (request) (void)request_timeout(request->timeout_ms);
  return 0;
}

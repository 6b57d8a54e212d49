// Feeds arbitrary bytes, as netsh output, through decoding and every reader.
// The readers take text from an outside program: none may crash, hang or
// read out of bounds, and what they return must keep their promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_network/netsh_readers.hpp"
#include "lib/text_rules.hpp"

using namespace kestrelvane;
using namespace kestrelvane::local_network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (repair_utf8(text) != text) std::abort();  // repairing gives valid UTF-8

  const WifiReading wifi = read_wifi_interfaces(text);
  if (wifi.ssid && !wifi.connected) std::abort();
  (void)find_saved_controller_profile(text);
  const auto connected = read_connected_interfaces(text);
  for (bool wifi_connected : {false, true}) {
    auto addresses = read_ipv4_addresses(text, connected, wifi_connected);
    for (const auto& address : addresses) {
      if (!is_dotted_decimal_ipv4(address) || address == "127.0.0.1") std::abort();
    }
    order_by_priority(addresses);
  }
  return 0;
}

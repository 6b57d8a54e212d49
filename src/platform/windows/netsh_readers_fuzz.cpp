// Feeds arbitrary bytes, as netsh output, through the UTF-8 repair and every reader.
// The readers take text from an outside program: none may crash, hang or
// read out of bounds, and what they return must keep their promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/text_rules.hpp"
#include "platform/windows/netsh_readers.hpp"

using namespace kestrelvane;
using namespace kestrelvane::platform;
using namespace kestrelvane::platform::windows;

namespace {

// Not empty, and no white space around it.
bool is_trimmed(std::string_view text) { return !text.empty() && trim(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (repair_utf8(text) != text) std::abort();  // repairing gives valid UTF-8

  const WifiReading wifi = read_wifi_interfaces(text);
  if (wifi.ssid && !wifi.connected) std::abort();
  for (const std::string& name : read_user_profiles(text)) {
    if (!is_trimmed(name)) std::abort();
  }
  (void)read_connected_interfaces(text);
  for (const Ipv4Section& section : read_ipv4_sections(text)) {
    for (const std::string& address : section.addresses) {
      if (!is_trimmed(address)) std::abort();
    }
  }

  // The same text as all four outputs: the chosen Wi-Fi comes first, and
  // every Wi-Fi interface shares its state.
  const NetworkFacts facts = read_network_facts(NetshOutputs{text, text, text, text});
  if (facts.interfaces.empty() || !facts.interfaces.front().wifi) std::abort();
  for (const NetworkInterfaceFacts& interface : facts.interfaces) {
    if (interface.wifi && (interface.connected != wifi.connected || interface.ssid != wifi.ssid)) std::abort();
  }
  return 0;
}

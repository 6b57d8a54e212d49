// Feeds arbitrary text to the command envelope reader, as a page could post
// it. Beyond never throwing or crashing: an accepted envelope written back
// is accepted again with the same name and payload.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/command_envelope.hpp"

using namespace kestrelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  EnvelopeReading reading = read_command_envelope(text);
  if (auto* envelope = std::get_if<CommandEnvelope>(&reading)) {
    json again{{"cmd", envelope->name}, {"token", envelope->token}};
    if (envelope->payload.bytes) {
      again["bytes"] = true;
    } else {
      again["args"] = envelope->payload.args;
    }
    EnvelopeReading second = read_command_envelope(again.dump());
    auto* same = std::get_if<CommandEnvelope>(&second);
    if (!same || same->name != envelope->name || same->token != envelope->token || same->payload.bytes != envelope->payload.bytes ||
        same->payload.args != envelope->payload.args)
      std::abort();
  } else if (std::get<std::string>(reading).rfind("malformed command call: ", 0) != 0) {
    std::abort();
  }
  return 0;
}

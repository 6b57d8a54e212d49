// Feeds arbitrary text to the controller URL policy. Beyond not crashing, an
// accepted URL must be stable: its written-back form passes again unchanged.
#include <cstdlib>
#include <string_view>

#include "local_tls/url_policy.hpp"

using namespace kestrelvane::local_tls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TargetOutcome outcome = validate_controller_url(text, {"https", "wss"});
  if (auto* target = std::get_if<ControllerTarget>(&outcome)) {
    TargetOutcome again = validate_controller_url(target->url, {"https", "wss"});
    auto* second = std::get_if<ControllerTarget>(&again);
    if (!second || second->url != target->url || second->authority != target->authority ||
        second->path_and_query != target->path_and_query || !is_private_local_host(second->host))
      std::abort();
  }
  return 0;
}

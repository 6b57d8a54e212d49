/*
 * Answers one dispatcher call with the time since boot, the time the key was first noted and
 * whether a request under it still runs. read_key checks the key first; one clock reading then
 * serves both times, and the noted record lasts across calls.
 */
#include "app/request_clock.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lib/first_noted.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane {
namespace {

// How many characters `text` holds (UTF-8 code points; an invalid byte counts one).
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // Steps by decoded length, not by byte: a two-byte é adds 1 to the count while `at` moves by 2.
  for (std::size_t at = 0; at < text.size(); at += decode_utf8_at(text, at).length) ++count;
  return count;
}

std::optional<std::string> read_key(const json& value, std::string& mismatch) {
  if (!value.is_string()) {
    mismatch = "invalid type: " + ArgReader::describe(value) + ", expected a string";
    return std::nullopt;
  }
  std::string key = value.get<std::string>();
  const std::size_t length = characters(key);
  if (length == 0 || length > MAX_IDEMPOTENCY_KEY_CHARACTERS) {
    mismatch = "invalid value: a string of " + std::to_string(length) + " characters, expected an idempotency key of 1 to " +
               std::to_string(MAX_IDEMPOTENCY_KEY_CHARACTERS) + " characters";
    return std::nullopt;
  }
  return key;
}

}  // namespace

void register_request_clock(CommandDispatcher& dispatcher, std::shared_ptr<const local_tls::LocalTransportState> transport,
                            platform::BootClock clock) {
  auto noted = std::make_shared<FirstNoted>(NOTED_KEYS);
  dispatcher.add_inline(REQUEST_CLOCK_CALL, [transport = std::move(transport), clock = std::move(clock),
                                             noted](ArgReader& args) {
    auto key = args.value<std::string>("key", read_key);
    // Leaving here keeps a refused key from being noted, where it could push out an older one.
    if (!key) return Outcome{};
    const platform::BootClockReading now = clock();
    json answer = json::object();
    answer["boot"] = now.boot;
    answer["now"] = now.ms_since_boot;
    // First asked at 5000 and again at 8000, a key still remembered gives `now` 8000 and `noted`
    // 5000.
    answer["noted"] = noted->note(*key, now.ms_since_boot);
    answer["running"] = transport->running_requests.running(*key);
    return Outcome::resolve(std::move(answer));
  });
}

}  // namespace kestrelvane

#pragma once
// What a page needs to know of a request that an earlier page of this run
// may have sent under an idempotency key: a reload gives a page that knows
// nothing of its predecessor's native requests, while the host, which lives
// across reloads, still runs them and can count time that really passed.
//
// `__kestrelvane_request_clock` with {"key": <idempotency key>} answers
//   boot     which boot of the PC the times below belong to ("" unknown)
//   now      milliseconds since that boot, the PC's sleep included: setting
//            the PC's clock moves neither this nor `noted`
//   noted    `now` as it stood when this run of the program was first asked
//            about the key, by whichever page
//   running  whether the native transport still works on a plain request
//            that carries the key, sent by any page of this run

#include <cstddef>
#include <memory>

#include "lib/command_dispatcher.hpp"
#include "local_tls/transport_state.hpp"
#include "platform/boot_clock.hpp"

namespace kestrelvane {

inline constexpr const char* REQUEST_CLOCK_CALL = "__kestrelvane_request_clock";
// The longest idempotency key it takes, in characters.
inline constexpr std::size_t MAX_IDEMPOTENCY_KEY_CHARACTERS = 256;
// How many keys it remembers the first ask of; the earliest noted is
// forgotten first, and noted afresh if asked again (it then counts from
// later, which only holds a record longer).
inline constexpr std::size_t NOTED_KEYS = 256;

// Registers the call, answered from `transport`'s running requests and
// `clock`'s readings.
void register_request_clock(CommandDispatcher& dispatcher, std::shared_ptr<const local_tls::LocalTransportState> transport,
                            platform::BootClock clock = platform::read_boot_clock);

}  // namespace kestrelvane

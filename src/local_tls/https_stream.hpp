#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/command_dispatcher.hpp"
#include "local_tls/records.hpp"
#include "local_tls/tls.hpp"
#include "local_tls/transport_state.hpp"

namespace kestrelvane::local_tls {

// A stream that delivers no body frame for this long fails as stalled.
inline constexpr std::chrono::milliseconds STREAM_STALL_TIMEOUT{15'000};

// How a stream tells a controller that went silent from a page that is slow.
struct StallWatch {
  // No body frame for this long while waiting for one fails the stream.
  std::chrono::milliseconds timeout = STREAM_STALL_TIMEOUT;
  // Told each time the stream's stall watcher wakes up; tests count them.
  std::function<void()> woke;
};

using StreamStartOutcome = std::variant<LocalHttpStreamStart, LocalTransportError>;

// The body of `local_https_stream_start`: sends the request, starts the pump
// that pushes the body to `channel` and registers the stream as one of the
// page load `page`.
boost::asio::awaitable<StreamStartOutcome> start_https_stream(LocalTransportState& state, LocalHttpRequest request,
                                                              EventChannelPtr channel, TlsConfigOutcome config,
                                                              StallWatch stall, std::uint64_t page = 0);

// The body of `local_https_stream_stop`.
void stop_https_stream(LocalTransportState& state, std::uint64_t stream_id);

}  // namespace kestrelvane::local_tls

#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/command_dispatcher.hpp"
#include "local_tls/records.hpp"
#include "local_tls/tls.hpp"
#include "local_tls/transport_state.hpp"

namespace kestrelvane::local_tls {

// A stream that delivers no body frame for this long fails as stalled.
inline constexpr std::chrono::milliseconds STREAM_STALL_TIMEOUT{15'000};

using StreamStartOutcome = std::variant<LocalHttpStreamStart, LocalTransportError>;

// The body of `local_https_stream_start`: sends the request, starts the pump
// that pushes the body to `channel` and registers the stream as one of the
// page load `page`.
boost::asio::awaitable<StreamStartOutcome> start_https_stream(LocalTransportState& state, LocalHttpRequest request,
                                                              EventChannelPtr channel, TlsConfigOutcome config,
                                                              std::chrono::milliseconds stall_timeout,
                                                              std::uint64_t page = 0);

// The body of `local_https_stream_stop`.
void stop_https_stream(LocalTransportState& state, std::uint64_t stream_id);

}  // namespace kestrelvane::local_tls

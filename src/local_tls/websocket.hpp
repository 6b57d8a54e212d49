#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/command_dispatcher.hpp"
#include "local_tls/tls.hpp"
#include "local_tls/transport_state.hpp"

namespace kestrelvane::local_tls {

// Each step of opening a socket (TCP connect, TLS handshake, upgrade) has this long.
inline constexpr std::chrono::milliseconds WS_STEP_TIMEOUT{10'000};

using WsConnectOutcome = std::variant<std::uint64_t, LocalTransportError>;

// The body of `local_ws_connect`: opens the socket, registers it (as one of
// the page load `page`) and starts
// its pump, which sends `open` first and then reports to `channel`.
boost::asio::awaitable<WsConnectOutcome> connect_websocket(LocalTransportState& state, std::string url,
                                                           EventChannelPtr channel, TlsConfigOutcome config,
                                                           std::chrono::milliseconds step_timeout,
                                                           std::uint64_t page = 0);

// The body of `local_ws_send`: false when the socket is unknown or has ended.
boost::asio::awaitable<bool> send_websocket_text(LocalTransportState& state, std::uint64_t ws_id, std::string message);

// The body of `local_ws_close`.
void close_websocket(LocalTransportState& state, std::uint64_t ws_id);

}  // namespace kestrelvane::local_tls

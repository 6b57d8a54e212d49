#pragma once

#include <chrono>
#include <functional>

#include "lib/command_dispatcher.hpp"
#include "local_tls/https_stream.hpp"
#include "local_tls/tls.hpp"
#include "local_tls/transport_state.hpp"
#include "local_tls/websocket.hpp"

namespace kestrelvane::local_tls {

// What the transport commands take from their surroundings. The program uses
// the defaults; tests swap in their own certificate authority and shorter waits.
struct TransportSettings {
  std::function<TlsConfigOutcome()> tls_config = [] { return LOCAL_TLS_CONFIG.get(); };
  std::chrono::milliseconds stream_stall_timeout = STREAM_STALL_TIMEOUT;
  // Told each time a stream's stall watcher wakes up; tests count them.
  std::function<void()> stream_stall_watch_woke;
  std::chrono::milliseconds ws_step_timeout = WS_STEP_TIMEOUT;
};

// Registers `local_https_request`, `local_https_stream_start`,
// `local_https_stream_stop`, `local_ws_connect`, `local_ws_send` and
// `local_ws_close`. The stream and socket commands need a `LocalTransportState`
// in the dispatcher's managed state.
void register_transport_commands(CommandDispatcher& dispatcher, TransportSettings settings = {});

}  // namespace kestrelvane::local_tls

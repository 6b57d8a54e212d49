#include "local_tls/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "local_tls/https_request.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;

template <class T>
Outcome to_outcome(std::variant<T, LocalTransportError> result) {
  if (auto* error = std::get_if<LocalTransportError>(&result)) return Outcome::reject(to_json(*error));
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    return Outcome::resolve(std::get<T>(result));
  } else {
    return Outcome::resolve(to_json(std::move(std::get<T>(result))));
  }
}

// Answers a call from a task's completion, where no dispatcher catches: an
// answer that cannot be written (memory running out) rejects the call as a
// failed command, so that the page's call still settles.
void answer_from_completion(const Responder& responder, Outcome outcome, const std::string& command) {
  try {
    responder.answer(std::move(outcome));
  } catch (...) {
    responder.reject(CommandDispatcher::failure_text(command));
  }
}

// Runs a command body on a strand of its own; whatever escapes it still
// answers the call with an error record rather than leaving it unanswered.
template <class Body>
void spawn(const TaskCall& call, Body body) {
  asio::co_spawn(asio::make_strand(call.executor), std::move(body),
                 [responder = call.responder, command = call.args.command()](std::exception_ptr failure, Outcome outcome) {
                   if (failure) outcome = Outcome::reject(to_json(transport_error(codes::NETWORK, texts::UNREACHABLE)));
                   answer_from_completion(responder, std::move(outcome), command);
                 });
}

std::shared_ptr<LocalTransportState> transport_state(const TaskCall& call) {
  return call.state ? call.state->get<LocalTransportState>() : nullptr;
}

}  // namespace

void register_transport_commands(CommandDispatcher& dispatcher, TransportSettings given) {
  auto settings = std::make_shared<const TransportSettings>(std::move(given));

  dispatcher.add_task("local_https_request", [settings](TaskCall call) {
    auto request = call.args.value<LocalHttpRequest>("req", read_local_http_request);
    if (call.refuse_if_failed()) return;
    // Counted as running under its idempotency key from here, before
    // anything can answer the call, until its task ends, just before the
    // answer. Whichever way the request ended, its connection is closed by
    // then (reset, unless its whole answer was read): nothing more of it can
    // reach the controller.
    RunningRequests::Hold hold;
    if (auto state = transport_state(call)) hold = state->running_requests.hold(*request);
    spawn(call, [settings, request = std::move(*request), hold = std::move(hold)]() mutable -> asio::awaitable<Outcome> {
      const RunningRequests::Hold running = std::move(hold);
      co_return to_outcome(co_await perform_https_request(request, settings->tls_config()));
    });
  });

  dispatcher.add_task("local_https_stream_start", [settings](TaskCall call) {
    auto request = call.args.value<LocalHttpRequest>("req", read_local_http_request);
    auto channel = call.args.channel("onEvent");
    if (call.refuse_if_failed()) return;
    auto state = transport_state(call);
    spawn(call, [settings, state, request = std::move(*request), channel = *channel,
                 page = call.args.page()]() -> asio::awaitable<Outcome> {
      if (!state) co_return Outcome::reject(to_json(transport_error(codes::NETWORK, texts::UNREACHABLE)));
      // Named, not a temporary in the awaited call: the compiler let such a
      // temporary's function go while the stream still used it.
      StallWatch stall{settings->stream_stall_timeout, settings->stream_stall_watch_woke};
      co_return to_outcome(
          co_await start_https_stream(*state, request, channel, settings->tls_config(), std::move(stall), page));
    });
  });

  dispatcher.add_task("local_https_stream_stop", [](TaskCall call) {
    auto id = call.args.id("streamId");
    if (call.refuse_if_failed()) return;
    if (auto state = transport_state(call)) stop_https_stream(*state, *id);
    call.responder.resolve(nullptr);
  });

  dispatcher.add_task("local_ws_connect", [settings](TaskCall call) {
    auto url = call.args.text("url");
    auto channel = call.args.channel("onEvent");
    if (call.refuse_if_failed()) return;
    auto state = transport_state(call);
    spawn(call, [settings, state, url = std::move(*url), channel = *channel,
                 page = call.args.page()]() -> asio::awaitable<Outcome> {
      if (!state) co_return Outcome::reject(to_json(transport_error(codes::NETWORK, texts::UNREACHABLE)));
      co_return to_outcome(
          co_await connect_websocket(*state, url, channel, settings->tls_config(), settings->ws_step_timeout, page));
    });
  });

  dispatcher.add_task("local_ws_send", [](TaskCall call) {
    auto id = call.args.id("wsId");
    auto message = call.args.text("message");
    if (call.refuse_if_failed()) return;
    auto state = transport_state(call);
    Responder responder = call.responder;
    asio::co_spawn(
        asio::make_strand(call.executor),
        [state, id = *id, message = std::move(*message)]() -> asio::awaitable<bool> {
          if (!state) co_return false;
          co_return co_await send_websocket_text(*state, id, message);
        },
        [responder](std::exception_ptr failure, bool queued) {
          answer_from_completion(responder,
                                 !failure && queued ? Outcome::resolve(nullptr)
                                                    : Outcome::reject(std::string(texts::WS_CLOSED)),
                                 "local_ws_send");
        });
  });

  dispatcher.add_task("local_ws_close", [](TaskCall call) {
    auto id = call.args.id("wsId");
    if (call.refuse_if_failed()) return;
    if (auto state = transport_state(call)) close_websocket(*state, *id);
    call.responder.resolve(nullptr);
  });
}

}  // namespace kestrelvane::local_tls

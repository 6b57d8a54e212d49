#include "local_tls/https_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "local_tls/events.hpp"
#include "local_tls/https_request.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;

struct Pump {
  SentRequest body;
  EventChannelPtr channel;
  OneShotReceiver stop;
  bool finished = false;
  bool stopped = false;

  void send(const StreamEvent& event) const {
    try {
      channel->send(to_json(event));
    } catch (...) {
      // A page that is gone changes nothing for the stream.
    }
  }
};

// Everything runs on the stream's strand: the watcher and the pump never overlap.
asio::awaitable<void> watch_stop(std::shared_ptr<Pump> pump) {
  co_await pump->stop.wait();
  if (pump->finished) co_return;
  pump->stopped = true;
  pump->body.stop();  // the pending read fails at once; the pump then ends silently
}

asio::awaitable<void> stream_pump_task(std::shared_ptr<Pump> pump, std::chrono::milliseconds stall_timeout) {
  while (!pump->stopped) {
    SentRequest::Frame frame = co_await pump->body.next_frame(std::chrono::steady_clock::now() + stall_timeout);
    if (pump->stopped) break;
    if (frame.kind == SentRequest::Frame::Kind::Data) {
      pump->send(StreamEvent::chunk(base64_encode(frame.bytes)));
      continue;
    }
    if (frame.kind == SentRequest::Frame::Kind::End) {
      pump->send(StreamEvent::end());
    } else if (frame.kind == SentRequest::Frame::Kind::Failed) {
      pump->send(StreamEvent::failure(transport_error(codes::NETWORK, texts::STREAM_DISCONNECTED)));
    } else {
      pump->send(StreamEvent::failure(transport_error(codes::TIMEOUT, texts::STREAM_STALLED)));
    }
    break;
  }
  pump->finished = true;
  pump->body.stop();
  pump->stop.cancel();  // wakes the watcher, which then finds the pump finished
  pump->channel.reset();
}

}  // namespace

asio::awaitable<StreamStartOutcome> start_https_stream(LocalTransportState& state, LocalHttpRequest request,
                                                       EventChannelPtr channel, TlsConfigOutcome config,
                                                       std::chrono::milliseconds stall_timeout) {
  if (auto* error = std::get_if<LocalTransportError>(&config)) co_return *error;
  const std::uint64_t id = state.take_id();
  TargetOutcome checked = validate_controller_url(request.url, {"https"});
  if (auto* error = std::get_if<LocalTransportError>(&checked)) co_return *error;
  const ControllerTarget& target = std::get<ControllerTarget>(checked);

  SendOutcome sent = co_await send_request(target, request, request_timeout(request.timeout_ms), std::get<TlsConfigPtr>(config));
  if (auto* error = std::get_if<LocalTransportError>(&sent)) co_return *error;
  LocalHttpStreamStart start{id, response_from_head(std::get<SentRequest>(sent).head(), target)};

  auto executor = co_await asio::this_coro::executor;
  auto [stop_sender, stop_receiver] = make_one_shot(executor);
  auto pump = std::make_shared<Pump>(Pump{std::move(std::get<SentRequest>(sent)), std::move(channel), std::move(stop_receiver)});
  asio::co_spawn(executor, watch_stop(pump), [](std::exception_ptr) {});
  asio::co_spawn(executor, stream_pump_task(pump, stall_timeout), [](std::exception_ptr) {});
  state.insert_stream(id, StreamEntry{std::move(stop_sender)});
  co_return start;
}

void stop_https_stream(LocalTransportState& state, std::uint64_t stream_id) { state.remove_stream(stream_id); }

}  // namespace kestrelvane::local_tls

#include "local_tls/https_stream.hpp"

// GCC 12 takes the coroutine frame's own deallocation in Asio's awaitable for
// a mismatched new/delete pair; the pair is Asio's and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "local_tls/events.hpp"
#include "local_tls/https_request.hpp"
#include "local_tls/page_window.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;

struct Pump {
  SentRequest body;
  EventChannelPtr channel;
  OneShotReceiver stop;
  std::shared_ptr<PageWindow> window;
  StallWatch stall;
  std::unique_ptr<asio::steady_timer> stall_timer;
  Clock::time_point wait_started{};
  bool waiting = false;         // the pump waits for a frame
  bool watcher_asleep = false;  // the stall watcher sleeps until the pump waits for a frame
  bool finished = false;
  bool stopped = false;
  bool stalled = false;

  void send(const StreamEvent& event) const {
    if (!channel) return;
    try {
      channel->send(to_json(event));
    } catch (...) {
      // A page that is gone changes nothing for the stream.
    }
  }

  // A chunk counts against the page's window until the page has taken it.
  void send_chunk(std::string_view bytes) const {
    if (channel) window->send(*channel, to_json(StreamEvent::chunk(WipedText(bytes))), bytes.size());
  }
};

// Everything runs on the stream's strand: the watcher and the pump never overlap.
asio::awaitable<void> watch_stop(std::shared_ptr<Pump> pump) {
  co_await pump->stop.wait();
  if (pump->finished) co_return;
  pump->stopped = true;
  pump->body.stop();       // the pending read fails at once; the pump then ends silently
  pump->window->close();  // and so does a wait for the page
}

// Ends a wait for the next frame that lasts the stall time. The timer is not
// re-armed for every frame: when it fires it checks how long the current wait
// has lasted and, if the wait is younger, sleeps until that wait's deadline.
// While the pump waits for the page instead, no deadline runs (the page being
// slow is not the controller going silent): the watcher sleeps without one
// until the pump next waits for a frame and wakes it.
asio::awaitable<void> watch_stall(std::shared_ptr<Pump> pump) {
  const std::chrono::milliseconds stall_timeout = pump->stall.timeout;
  while (!pump->finished) {
    pump->watcher_asleep = !pump->waiting;
    pump->stall_timer->expires_at(pump->watcher_asleep ? Clock::time_point::max() : pump->wait_started + stall_timeout);
    co_await pump->stall_timer->async_wait(asio::as_tuple(asio::use_awaitable));
    pump->watcher_asleep = false;
    if (pump->stall.woke) pump->stall.woke();
    if (pump->finished) co_return;
    if (pump->waiting && Clock::now() >= pump->wait_started + stall_timeout) {
      pump->stalled = true;
      pump->body.stop();  // the pending read fails at once
      co_return;
    }
  }
}

asio::awaitable<void> stream_pump_task(std::shared_ptr<Pump> pump) {
  auto executor = co_await asio::this_coro::executor;
  pump->wait_started = Clock::now();
  pump->stall_timer = std::make_unique<asio::steady_timer>(executor);
  asio::co_spawn(executor, watch_stall(pump), [](std::exception_ptr) {});
  while (!pump->stopped) {
    // Nothing more is read while the page has a window's worth still to
    // take: the controller then waits on its connection, and the stream runs
    // at the page's pace. (The page being slow is not the stream stalling.)
    co_await pump->window->wait_for_room();
    if (pump->stopped) break;
    // The stall deadline counts only the time spent waiting for the next frame.
    pump->wait_started = Clock::now();
    pump->waiting = true;
    if (pump->watcher_asleep) pump->stall_timer->cancel();  // it arms the deadline of this wait
    SentRequest::Frame frame = co_await pump->body.next_frame();
    pump->waiting = false;
    if (pump->stopped) break;
    if (pump->stalled) {
      pump->send(StreamEvent::failure(transport_error(codes::TIMEOUT, texts::STREAM_STALLED)));
      break;
    }
    if (frame.kind == SentRequest::Frame::Kind::Data) {
      pump->send_chunk(frame.bytes);
      continue;
    }
    if (frame.kind == SentRequest::Frame::Kind::End) {
      pump->send(StreamEvent::end());
    } else {
      pump->send(StreamEvent::failure(transport_error(codes::NETWORK, texts::STREAM_DISCONNECTED)));
    }
    break;
  }
  pump->finished = true;
  pump->window->close();
  pump->stall_timer->cancel();
  pump->body.stop();
  pump->stop.cancel();  // wakes the watcher, which then finds the pump finished
  pump->channel.reset();
}

}  // namespace

asio::awaitable<StreamStartOutcome> start_https_stream(LocalTransportState& state, LocalHttpRequest request,
                                                       EventChannelPtr channel, TlsConfigOutcome config,
                                                       StallWatch stall, std::uint64_t page) {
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
  auto pump = std::make_shared<Pump>(Pump{std::move(std::get<SentRequest>(sent)), std::move(channel),
                                          std::move(stop_receiver), std::make_shared<PageWindow>(executor),
                                          std::move(stall), nullptr});
  asio::co_spawn(executor, watch_stop(pump), [](std::exception_ptr) {});
  asio::co_spawn(executor, stream_pump_task(pump), [](std::exception_ptr) {});
  state.insert_stream(id, StreamEntry{std::move(stop_sender), page});
  co_return start;
}

void stop_https_stream(LocalTransportState& state, std::uint64_t stream_id) { state.remove_stream(stream_id); }

}  // namespace kestrelvane::local_tls

#include "local_tls/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lib/page_origin.hpp"
#include "lib/text_rules.hpp"
#include "local_tls/events.hpp"
#include "local_tls/page_window.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Socket = websocket::stream<TlsStream>;

// One open socket. Its reader, writer and close watcher run on the socket's
// strand, so they take turns and share these fields without locks.
struct Session {
  std::unique_ptr<Socket> socket;
  EventChannelPtr channel;
  std::shared_ptr<OutgoingQueue> outgoing;
  OneShotReceiver close_signal;
  std::shared_ptr<PageWindow> window;
  bool writing = false;
  bool close_requested = false;
  bool closing = false;
  bool finished = false;

  void send(const WsEvent& event) const {
    if (!channel) return;
    try {
      channel->send(to_json(event));
    } catch (...) {
      // A page that is gone changes nothing for the socket.
    }
  }

  // A text counts against the page's window until the page has taken it. A
  // text larger than a part goes in parts, each alone once the page has
  // taken all before it: the page's thread then gets a turn between them.
  asio::awaitable<void> send_text(std::string message) {
    if (!channel) co_return;
    if (message.size() <= PAGE_PART_BYTES) {
      const std::size_t bytes = message.size();
      window->send(*channel, to_json(WsEvent::text(std::move(message))), bytes);
      co_return;
    }
    std::string_view rest = message;
    while (true) {
      co_await window->wait_until_taken();
      if (!channel || closing || finished) co_return;
      if (rest.size() <= PAGE_PART_BYTES) break;
      const std::size_t length = utf8_piece_length(rest, PAGE_PART_BYTES);
      window->send(*channel, to_json(WsEvent::part(std::string(rest.substr(0, length)))), length);
      rest.remove_prefix(length);
    }
    window->send(*channel, to_json(WsEvent::text(std::string(rest))), rest.size());
  }

  void finish() {
    if (finished) return;
    finished = true;
    window->close();
    outgoing->end_receiving();  // every waiting and later `local_ws_send` now rejects
    close_signal.cancel();
    abort_connection(socket->next_layer());
    channel.reset();
  }
};

asio::awaitable<void> close_socket(std::shared_ptr<Session> session) {
  if (session->closing || session->finished) co_return;
  session->closing = true;
  session->window->close();  // a reader waiting for the page gives up its turn
  // A close frame without status code; its outcome does not matter.
  co_await session->socket->async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
  session->finish();
}

asio::awaitable<void> read_loop(std::shared_ptr<Session> session) {
  beast::flat_buffer buffer;
  while (true) {
    // Nothing more is read while the page has a window's worth still to
    // take: the controller's messages then wait on the connection, and a
    // controller that sends faster than the page takes is slowed to its pace.
    co_await session->window->wait_for_room();
    if (session->closing || session->finished) co_return;
    buffer.clear();
    auto [ec, size] = co_await session->socket->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (session->closing || session->finished) co_return;
    if (ec == websocket::error::closed) {
      const websocket::close_reason& reason = session->socket->reason();
      if (reason.code == websocket::close_code::none) {
        session->send(WsEvent::closed(1000, ""));
      } else {
        session->send(WsEvent::closed(static_cast<std::uint16_t>(reason.code), repair_utf8(std::string_view(reason.reason.data(), reason.reason.size()))));
      }
      session->finish();
      co_return;
    }
    if (ec) {
      session->send(WsEvent::failure(transport_error(codes::NETWORK, texts::WS_INTERRUPTED)));
      session->send(WsEvent::closed(1006, "Abnormal closure"));
      session->finish();
      co_return;
    }
    // Pings are answered by the socket itself while reading; binary messages are not for the page.
    if (session->socket->got_text()) co_await session->send_text(beast::buffers_to_string(buffer.data()));
  }
}

asio::awaitable<void> write_loop(std::shared_ptr<Session> session) {
  while (!session->finished && !session->closing) {
    auto [ec, message] = co_await session->outgoing->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (session->finished || session->closing) co_return;
    if (ec) {
      // Every sending end is gone: the socket was closed by its command.
      co_await close_socket(session);
      co_return;
    }
    session->writing = true;
    session->socket->text(true);
    auto [write_ec, written] =
        co_await session->socket->async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
    (void)written;
    session->writing = false;
    if (session->finished || session->closing) co_return;
    if (write_ec) {
      session->send(WsEvent::failure(transport_error(codes::NETWORK, texts::WS_WRITE_FAILED)));
      session->finish();
      co_return;
    }
    if (session->close_requested) {
      co_await close_socket(session);
      co_return;
    }
  }
}

asio::awaitable<void> watch_close(std::shared_ptr<Session> session) {
  co_await session->close_signal.wait();
  if (session->finished || session->closing) co_return;
  // A text being written finishes first; the writer then closes.
  if (session->writing) {
    session->close_requested = true;
    co_return;
  }
  co_await close_socket(session);
}

asio::awaitable<void> ws_pump_task(std::shared_ptr<Session> session) {
  session->send(WsEvent::open());
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, read_loop(session), [](std::exception_ptr) {});
  asio::co_spawn(executor, write_loop(session), [](std::exception_ptr) {});
  asio::co_spawn(executor, watch_close(session), [](std::exception_ptr) {});
}

bool is_request_text(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

}  // namespace

asio::awaitable<WsConnectOutcome> connect_websocket(LocalTransportState& state, std::string url, EventChannelPtr channel,
                                                    TlsConfigOutcome config, std::chrono::milliseconds step_timeout, std::uint64_t page) {
  if (auto* error = std::get_if<LocalTransportError>(&config)) co_return *error;
  const std::uint64_t id = state.take_id();
  TargetOutcome checked = validate_controller_url(url, {"wss"});
  if (auto* error = std::get_if<LocalTransportError>(&checked)) co_return *error;
  const ControllerTarget& target = std::get<ControllerTarget>(checked);

  ConnectOutcome connected = co_await connect_tls(target, step_timeout, std::get<TlsConfigPtr>(config));
  if (auto* error = std::get_if<LocalTransportError>(&connected)) co_return *error;
  auto socket = std::make_unique<Socket>(std::move(*std::get<std::unique_ptr<TlsStream>>(connected)));

  if (!is_request_text(target.path_and_query) || !is_request_text(target.authority)) {
    abort_connection(socket->next_layer());
    co_return transport_error(codes::INVALID_URL, texts::WS_REQUEST_UNBUILDABLE);
  }
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = step_timeout;  // also bounds the closing handshake
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  socket->set_option(timeouts);
  // Host, Connection, Upgrade, Sec-WebSocket-Version and -Key come from the
  // client; the page's origin is added and nothing else.
  socket->set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.erase(http::field::user_agent);
    request.set(http::field::origin, PAGE_ORIGIN);
  }));

  websocket::response_type answer;
  auto [ec] = co_await socket->async_handshake(answer, target.authority, target.path_and_query,
                                               asio::as_tuple(asio::use_awaitable));
  if (ec) {
    abort_connection(socket->next_layer());
    if (ec == beast::error::timeout) co_return transport_error(codes::TIMEOUT, texts::TIMED_OUT);
    if (ec == websocket::error::upgrade_declined) {
      unsigned status = answer.result_int();
      if (status == 401 || status == 403) co_return transport_error(codes::UNAUTHORIZED, texts::WS_TICKET_REJECTED);
      if (status != 101)
        co_return transport_error(codes::NETWORK, std::string(texts::WS_UPGRADE_FAILED_PREFIX) + std::to_string(status));
    }
    co_return transport_error(codes::NETWORK, texts::UNREACHABLE);
  }

  auto executor = co_await asio::this_coro::executor;
  auto outgoing = std::make_shared<OutgoingQueue>(executor);
  auto [close_sender, close_receiver] = make_one_shot(executor);
  state.insert_socket(id, SocketEntry{std::make_shared<TextQueueSender>(outgoing), std::move(close_sender), page});
  auto session = std::make_shared<Session>(Session{std::move(socket), std::move(channel), outgoing,
                                                    std::move(close_receiver), std::make_shared<PageWindow>(executor)});
  asio::co_spawn(executor, ws_pump_task(std::move(session)), [](std::exception_ptr) {});
  co_return id;
}

asio::awaitable<bool> send_websocket_text(LocalTransportState& state, std::uint64_t ws_id, std::string message) {
  std::shared_ptr<TextQueueSender> queue = state.socket_queue(ws_id);
  if (!queue) co_return false;
  co_return co_await queue->send(std::move(message));
}

void close_websocket(LocalTransportState& state, std::uint64_t ws_id) { state.remove_socket(ws_id); }

}  // namespace kestrelvane::local_tls

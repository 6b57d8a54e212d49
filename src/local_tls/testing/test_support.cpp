/*
 * Runs both ends of the transport's tests in one process: a loopback TLS server on its own
 * threads, and a harness that passes commands to the real dispatcher. A test attaches a channel to
 * the harness, puts the returned handle in a command's arguments, and the dispatcher's lookup
 * turns that handle back into the channel. Messages then arrive on runtime threads while the test
 * waits on a condition variable, so recorded state is read and written under a mutex. Waits that
 * time out return what has arrived so far, leaving the test to check it.
 */
#include "local_tls/testing/test_support.hpp"

#include "lib/page_json.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <new>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kestrelvane::local_tls::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

TestServer::TestServer(ServerTls tls, Handler handler, bool ipv6)
    : TestServer(std::move(tls), std::move(handler), asio::ip::make_address(ipv6 ? "::1" : "127.0.0.1")) {}

TestServer::TestServer(ServerTls tls, Handler handler, const asio::ip::address& address)
    : acceptor_(io_, tcp::endpoint(address, 0)), handler_(std::move(handler)) {
  // The context must be complete before the accept loop starts, since each connection's stream is
  // built from it.
  SSL_CTX* ctx = ssl_.native_handle();
  ssl_.use_certificate_chain(asio::buffer(tls.identity.cert_pem));
  ssl_.use_private_key(asio::buffer(tls.identity.key_pem), asio::ssl::context::pem);
  if (tls.max_version) {
    // OpenSSL's default security level can refuse old protocol versions and their ciphers, so
    // level 0 is set along with the cap. A minimum of 0 means the lowest version the library
    // supports.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, tls.max_version);
  }
  if (!tls.alpn_choice.empty()) {
    auto* stored = new std::string(tls.alpn_choice);  // lives as long as the process; a few bytes per test
    // The callback hands OpenSSL a pointer into the string, not a copy, so the string must outlive
    // each handshake. The length goes into one byte, which limits a protocol name to 255 bytes.
    SSL_CTX_set_alpn_select_cb(
        ctx,
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char*, unsigned int, void* arg) {
          auto* proto = static_cast<std::string*>(arg);
          *out = reinterpret_cast<const unsigned char*>(proto->data());
          *outlen = static_cast<unsigned char>(proto->size());
          return SSL_TLSEXT_ERR_OK;
        },
        stored);
  }
  // Binding to port 0 lets the system choose a free port, which can be read back only once the
  // acceptor is bound.
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the threads start, so that `run` finds work and does not return at once.
  asio::co_spawn(io_, accept_loop(), [](std::exception_ptr) {});
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

// Joining before any member is destroyed keeps a running handler from touching freed state.
TestServer::~TestServer() {
  io_.stop();
  for (auto& t : threads_) t.join();
}

std::vector<std::string> TestServer::server_names() {
  std::lock_guard lock(mutex_);
  return names_;
}

asio::awaitable<void> TestServer::accept_loop() {
  while (true) {
    // Two threads run the context, so each connection gets a strand: its own steps never overlap,
    // while separate connections can proceed in parallel.
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Counted before the handshake, so a client that rejects the certificate raises this count
    // without adding a server name.
    ++accepted_;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(socket.get_executor(), serve(std::move(socket)), [](std::exception_ptr) {});
  }
}

asio::awaitable<void> TestServer::serve(tcp::socket socket) {
  ServerStream stream(beast::tcp_stream(std::move(socket)), ssl_);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
  {
    // Names are added as handshakes finish, which for concurrent connections may differ from the
    // order of acceptance.
    std::lock_guard lock(mutex_);
    names_.push_back(name ? name : "");
  }
  // When the handler returns, the stream is destroyed with this coroutine and the socket closes; a
  // handler wanting a TLS close must perform it itself.
  co_await handler_(stream);
}

// Channels and answers are recorded as the page reads them: bytes as Base64 text.
void RecordingChannel::send(json message) {
  bytes_to_base64(message);
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
  changed_.notify_all();
}

std::vector<json> RecordingChannel::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  return messages_;
}

std::vector<json> RecordingChannel::wait_for_final(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    if (messages_.empty()) return false;
    // The lookup is on a const value and cannot insert a missing key, so recorded messages must
    // carry `event`.
    const json& last = messages_.back();
    return last["event"] == "end" || last["event"] == "error" || last["event"] == "closed";
  });
  return messages_;
}

std::vector<json> RecordingChannel::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

void HeldChannel::send(json message) {
  // The empty callback is still queued, so plain sends count in `held` too.
  send_tracked(std::move(message), [] {});
}

void HeldChannel::send_tracked(json message, std::function<void()> taken) {
  // Measured before the Base64 conversion, while the data is still binary: a 3-byte chunk counts
  // as 3, not as its 4 characters of text.
  std::size_t bytes = 0;
  if (message["event"] == "chunk") bytes = message["data"]["bytesBase64"].get_binary().size();
  if (message["event"] == "text" || message["event"] == "part") bytes = message["data"]["message"].get_ref<const std::string&>().size();
  bytes_to_base64(message);
  bool take_now = false;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    payload_bytes_ += bytes;
    // Read under the same lock that queues the callback, so a message is either taken here or
    // already in the queue when `take_from_now_on` empties it.
    take_now = taking_;
    if (!take_now) held_.push_back(std::move(taken));
    changed_.notify_all();
  }
  // Called after the lock is released, because the callback may lead to another send on this
  // channel, which would deadlock on the mutex.
  if (take_now) taken();
}

void HeldChannel::take_all() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(held_);
  }
  for (auto& fn : taken) fn();
}

void HeldChannel::take_from_now_on() {
  {
    std::lock_guard lock(mutex_);
    // Set before the queue is emptied; the other way round, a message arriving in between would
    // stay held.
    taking_ = true;
  }
  take_all();
}

std::size_t HeldChannel::held() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::size_t HeldChannel::payload_bytes() {
  std::lock_guard lock(mutex_);
  return payload_bytes_;
}

std::vector<json> HeldChannel::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<json> HeldChannel::wait_until(const std::function<bool(const std::vector<json>&, std::size_t)>& done,
                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // `done` runs with the mutex held, so it must use its arguments and not call this channel's
  // methods.
  changed_.wait_for(lock, timeout, [&] { return done(messages_, payload_bytes_); });
  return messages_;
}

TransportHarness::TransportHarness(const std::string& ca_pem, TransportSettings settings, unsigned threads)
    : state_(std::make_shared<LocalTransportState>()) {
  // The host's runtime: one loop per processor unless told otherwise.
  runtime_ = std::make_unique<TaskRuntime>(threads ? threads : std::max(2u, std::thread::hardware_concurrency()));
  managed_.manage(state_);
  // Built once and copied out on each request. A failed build is kept as well, so bad PEM text
  // surfaces through `tls_config` and not from this constructor.
  auto config = std::make_shared<TlsConfigOutcome>(build_tls_client_config(ca_pem));
  settings.tls_config = [config] { return *config; };
  dispatcher_ = std::make_unique<CommandDispatcher>(managed_, [this] { return runtime_->next_executor(); }, [this](const json& handle, std::uint64_t) -> EventChannelPtr {
    std::lock_guard lock(channels_mutex_);
    if (!handle.is_object() || !handle.contains("channel")) return nullptr;
    auto index = handle["channel"].get<std::size_t>();
    // Handles are indexes: with two channels attached, 0 and 1 resolve and 2 gives null.
    return index < channels_.size() ? channels_[index] : nullptr;
  });
  register_transport_commands(*dispatcher_, std::move(settings));
}

// The runtime's threads stop first; its loops outlive the transport state,
// whose channels are bound to them.
TransportHarness::~TransportHarness() { runtime_->stop(); }

std::future<Outcome> TransportHarness::call_async(const std::string& name, json args, int unwritable) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  auto failing = std::make_shared<std::atomic<int>>(unwritable);
  Responder responder([promise, failing](Outcome outcome) {
    // With `unwritable` at 2, the counter reads 2, then 1, and both attempts throw; the third
    // reads 0 and fulfils the promise.
    if (failing->fetch_sub(1) > 0) throw std::bad_alloc();
    bytes_to_base64(outcome.value);
    promise->set_value(std::move(outcome));
  });
  CallPayload payload;
  payload.args = std::move(args);
  if (!dispatcher_->invoke_handler(name, std::move(payload), responder))
    promise->set_value(Outcome::reject(CommandDispatcher::not_found_text(name)));
  return future;
}

Outcome TransportHarness::call(const std::string& name, json args, std::chrono::milliseconds timeout) {
  auto future = call_async(name, std::move(args));
  // A late answer is harmless: the responder shares ownership of the promise, so it still has
  // somewhere to go.
  if (future.wait_for(timeout) != std::future_status::ready) return Outcome::reject("test: no answer in time");
  return future.get();
}

std::pair<std::shared_ptr<RecordingChannel>, json> TransportHarness::channel() {
  auto recording = std::make_shared<RecordingChannel>();
  return {recording, attach(recording)};
}

json TransportHarness::attach(EventChannelPtr channel) {
  std::lock_guard lock(channels_mutex_);
  channels_.push_back(std::move(channel));
  // Channels are never removed, so an index stays valid for the harness's life.
  return json{{"channel", channels_.size() - 1}};
}

asio::awaitable<ReceivedRequest> read_request(ServerStream& stream) {
  // The buffer is local, so bytes read beyond this request are lost to a later call on the same
  // stream.
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  (void)n;
  ReceivedRequest out;
  // A failed read yields an empty request, recognisable by its empty method.
  if (ec) co_return out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  for (const auto& field : request) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = request.body();
  co_return out;
}

asio::awaitable<void> write_raw(ServerStream& stream, std::string bytes) {
  // The result is discarded, so a client that has hung up does not raise an exception here.
  co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
}

std::vector<UnendingPart> unending_parts() {
  // The first three fillers never supply the line's CRLF. The trailer filler is a complete
  // 113-byte field each time, so what never comes is the empty line that ends the section.
  return {
      {"chunk-size line", "1", std::string(4096, '0'), ""},
      {"chunk extension", "5;name=", std::string(4096, 'v'), ""},
      {"extension of the last chunk", "5\r\nhello\r\n0;name=", std::string(4096, 'v'), "hello"},
      {"trailer section", "5\r\nhello\r\n0\r\n", "x-trailer: " + std::string(100, 't') + "\r\n", "hello"},
  };
}

TestServer::Handler unending_answer(UnendingPart part) {
  return [part](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" + part.opening);
    // A 4096-byte filler reaches the cap after 16384 writes. An empty filler would never advance
    // `sent`.
    for (std::size_t sent = 0; sent < 64 * 1024 * 1024; sent += part.filler.size()) {
      auto [ec, written] = co_await asio::async_write(stream, asio::buffer(part.filler), asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (ec) co_return;
    }
  };
}

json request_args(const std::string& url, const std::string& method, json headers, json body, json timeout) {
  json req = json::object();
  req["url"] = url;
  req["method"] = method;
  req["headers"] = std::move(headers);
  // A null body or time-out leaves its key out altogether instead of sending an explicit null.
  if (!body.is_null()) req["body"] = std::move(body);
  if (!timeout.is_null()) req["timeoutMs"] = std::move(timeout);
  return json{{"req", std::move(req)}};
}

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // These point into the strings of `argv`, so `argv` must not grow or change after this.
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, pointers.data(), environ) != 0) return false;
  int status = 0;
  // Death by a signal counts as failure, as does a non-zero exit status.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestrelvane::local_tls::testing

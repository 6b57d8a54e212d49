#include "local_tls/https_request.hpp"

// GCC 12 takes the coroutine frame's own deallocation in Asio's awaitable for
// a mismatched new/delete pair; the pair is Asio's and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include "lib/page_origin.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != 0x09) || byte == 0x7F;
  });
}

using Head = SentRequest::Parser::value_type;

using WireBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

// Appends the head of `message` to `wire` as it goes on the wire. Throws
// when it cannot be written.
void write_head(const http::request<http::empty_body>& message, WireBuffer& wire) {
  http::request_serializer<http::empty_body> serializer(message);
  beast::error_code ec;
  while (!serializer.is_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      const std::size_t size = beast::buffer_bytes(buffers);
      wire.commit(asio::buffer_copy(wire.prepare(size), buffers));
      serializer.consume(size);
    });
    if (ec) throw boost::system::system_error(ec);
  }
}

}  // namespace

std::optional<std::string> normalise_method(std::string_view method) {
  std::string out = ascii_upper(trim(method));
  if (!is_token(out)) return std::nullopt;
  return out;
}

SentRequest::SentRequest(std::unique_ptr<TlsStream> stream, std::unique_ptr<ReadBuffer> buffer,
                         std::unique_ptr<Parser> parser)
    : stream_(std::move(stream)), buffer_(std::move(buffer)), parser_(std::move(parser)), frame_(FRAME_BYTES) {}
SentRequest::SentRequest(SentRequest&&) noexcept = default;
SentRequest& SentRequest::operator=(SentRequest&&) noexcept = default;
SentRequest::~SentRequest() { stop(); }

void SentRequest::stop() {
  if (stream_) abort_connection(*stream_);
}

asio::awaitable<SentRequest::Frame> SentRequest::next_frame() {
  while (true) {
    if (parser_->is_done()) co_return Frame{Frame::Kind::End, {}};
    auto& body = parser_->get().body();
    body.data = frame_.data();
    body.size = frame_.size();
    body.more = true;
    auto [ec, ignored] = co_await http::async_read_some(*stream_, *buffer_, *parser_, asio::as_tuple(asio::use_awaitable));
    (void)ignored;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return Frame{Frame::Kind::Failed, {}};
    std::size_t filled = frame_.size() - parser_->get().body().size;
    if (filled > 0) {
      co_return Frame{Frame::Kind::Data, std::string_view(reinterpret_cast<const char*>(frame_.data()), filled)};
    }
  }
}

LocalHttpResponse response_from_head(const Head& head, const ControllerTarget& target) {
  LocalHttpResponse response;
  response.status = static_cast<std::uint16_t>(head.result_int());
  response.status_text = std::string(reason_phrase(head.result_int()));
  response.url = target.url;
  // Names in the order of their first appearance, each with all its values in arrival order.
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (const auto& field : head) {
    std::string name = ascii_lower(field.name_string());
    auto found = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == name; });
    if (found == grouped.end()) {
      grouped.emplace_back(std::move(name), std::vector<std::string>{});
      found = std::prev(grouped.end());
    }
    found->second.emplace_back(field.value());
  }
  for (auto& [name, values] : grouped)
    for (auto& value : values)
      if (is_forwardable_header_value(value)) response.headers.emplace_back(name, std::move(value));
  return response;
}

asio::awaitable<SendOutcome> send_request(const ControllerTarget& target, const LocalHttpRequest& request,
                                          std::chrono::milliseconds timeout, TlsConfigPtr config) {
  ConnectOutcome connected = co_await connect_tls(target, timeout, std::move(config));
  if (auto* error = std::get_if<LocalTransportError>(&connected)) co_return std::move(*error);
  std::unique_ptr<TlsStream> stream = std::move(std::get<std::unique_ptr<TlsStream>>(connected));
  // From here on a failure drops `stream`, which closes the connection unsent.
  auto fail = [&](std::string_view code, std::string_view text) {
    abort_connection(*stream);
    return SendOutcome(transport_error(code, text));
  };

  auto method = normalise_method(request.method);
  if (!method) co_return fail(codes::INVALID_REQUEST, texts::BAD_METHOD);

  // The caller's headers, a repeated name kept together where it first occurs.
  std::vector<std::pair<std::string, std::vector<std::string_view>>> headers;
  bool caller_origin = false;
  for (const auto& [raw_name, value] : request.headers) {
    std::string_view name = trim(raw_name);
    if (equals_ignore_case(name, "host") || equals_ignore_case(name, "content-length") ||
        equals_ignore_case(name, "connection"))
      continue;
    if (equals_ignore_case(name, "origin")) caller_origin = true;
    if (!is_token(name)) co_return fail(codes::INVALID_REQUEST, texts::BAD_HEADER_NAME);
    if (!is_valid_header_value(value)) co_return fail(codes::INVALID_REQUEST, texts::BAD_HEADER_VALUE);
    std::string lower = ascii_lower(name);
    auto found = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower; });
    if (found == headers.end()) {
      headers.emplace_back(std::move(lower), std::vector<std::string_view>{});
      found = std::prev(headers.end());
    }
    found->second.push_back(value);
  }

  // The request as it goes out: its head, then its body, in one buffer of
  // this program's own, zeroed when let go (the body may be the owner's
  // password). Written as head and body apart, the two would be gathered
  // into one buffer of the TLS stream's, which it lets go unzeroed.
  WireBuffer wire;
  try {
    http::request<http::empty_body> head;
    head.method_string(*method);
    head.target(target.path_and_query);
    head.version(11);
    head.insert("host", target.authority);
    for (const auto& [name, values] : headers)
      for (std::string_view value : values) head.insert(name, value);
    if (!caller_origin) head.insert("origin", PAGE_ORIGIN);
    if (request.body) head.insert("content-length", std::to_string(request.body->size()));
    write_head(head, wire);
    if (request.body) wire.commit(asio::buffer_copy(wire.prepare(request.body->size()), asio::buffer(*request.body)));
  } catch (const std::exception&) {
    co_return fail(codes::INVALID_REQUEST, texts::REQUEST_UNBUILDABLE);
  }

  beast::get_lowest_layer(*stream).expires_after(timeout);
  auto [write_ec, written] = co_await asio::async_write(*stream, wire.data(), asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (write_ec == beast::error::timeout) co_return fail(codes::TIMEOUT, texts::TIMED_OUT);
  if (write_ec) co_return fail(codes::NETWORK, texts::UNREACHABLE);

  // The buffer holds what has been read but not yet parsed. Body bytes leave
  // it at once, but a chunk-size line with its extensions, or the trailer
  // section, stays until its end has arrived: the buffer's limit bounds
  // each of them, so one that never ends fails the read (`NETWORK`) instead
  // of growing the buffer until the deadline.
  auto buffer = std::make_unique<SentRequest::ReadBuffer>(SentRequest::READ_BUFFER_BYTES);
  // Reads take as much as the buffer has room for; without room a body would come in 512-byte frames.
  buffer->reserve(SentRequest::READ_BUFFER_BYTES);
  std::unique_ptr<SentRequest::Parser> parser;
  while (true) {
    parser = std::make_unique<SentRequest::Parser>();
    parser->body_limit(boost::none);  // callers apply their own limits
    if (*method == "HEAD") parser->skip(true);
    auto [read_ec, read] = co_await http::async_read_header(*stream, *buffer, *parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (read_ec == beast::error::timeout) co_return fail(codes::TIMEOUT, texts::TIMED_OUT);
    if (read_ec) co_return fail(codes::NETWORK, texts::UNREACHABLE);
    unsigned status = parser->get().result_int();
    // Interim answers carry nothing for the caller; the final answer follows on the same connection.
    if (status >= 100 && status < 200 && status != 101) continue;
    if (status >= 300 && status <= 399) co_return fail(codes::REDIRECT_BLOCKED, texts::REDIRECT);
    break;
  }
  beast::get_lowest_layer(*stream).expires_never();
  co_return SentRequest(std::move(stream), std::move(buffer), std::move(parser));
}

namespace {

struct BodyWatch {
  SentRequest* answer;
  bool done = false;
  bool timed_out = false;
};

// The body grows frame by frame in bytes that are zeroed when let go: the
// buffers it grows out of as well as the last.
asio::awaitable<std::variant<ByteVector, LocalTransportError>> read_whole_body(SentRequest& answer,
                                                                               const BodyWatch& watch) {
  ByteVector body;
  if (auto length = answer.content_length(); length && *length <= MAX_RESPONSE_BODY) body.reserve(*length);
  while (true) {
    SentRequest::Frame frame = co_await answer.next_frame();
    if (frame.kind == SentRequest::Frame::Kind::End) co_return body;
    if (frame.kind == SentRequest::Frame::Kind::Failed)
      co_return watch.timed_out ? transport_error(codes::TIMEOUT, texts::TIMED_OUT)
                                : transport_error(codes::NETWORK, texts::UNREACHABLE);
    if (body.size() + frame.bytes.size() > MAX_RESPONSE_BODY)
      co_return transport_error(codes::RESPONSE_TOO_LARGE, texts::TOO_LARGE);
    body.insert(body.end(), frame.bytes.begin(), frame.bytes.end());
  }
}

}  // namespace

asio::awaitable<ResponseOutcome> perform_https_request(LocalHttpRequest request, TlsConfigOutcome config) {
  if (auto* error = std::get_if<LocalTransportError>(&config)) co_return *error;
  TargetOutcome checked = validate_controller_url(request.url, {"https"});
  if (auto* error = std::get_if<LocalTransportError>(&checked)) co_return *error;
  const ControllerTarget& target = std::get<ControllerTarget>(checked);
  const auto timeout = request_timeout(request.timeout_ms);
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  SendOutcome sent = co_await send_request(target, request, timeout, std::get<TlsConfigPtr>(config));
  if (auto* error = std::get_if<LocalTransportError>(&sent)) co_return *error;
  SentRequest& answer = std::get<SentRequest>(sent);
  LocalHttpResponse response = response_from_head(answer.head(), target);

  // The whole body must be in by the deadline; the watchdog ends the connection when it passes.
  auto watch = std::make_shared<BodyWatch>(BodyWatch{&answer});
  asio::steady_timer watchdog(co_await asio::this_coro::executor, deadline);
  watchdog.async_wait([watch](boost::system::error_code ec) {
    if (ec || watch->done) return;
    watch->timed_out = true;
    watch->answer->stop();
  });
  std::variant<ByteVector, LocalTransportError> body = co_await read_whole_body(answer, *watch);
  watch->done = true;
  watchdog.cancel();
  if (auto* error = std::get_if<LocalTransportError>(&body)) co_return std::move(*error);
  answer.stop();
  response.body = std::move(std::get<ByteVector>(body));
  co_return response;
}

}  // namespace kestrelvane::local_tls

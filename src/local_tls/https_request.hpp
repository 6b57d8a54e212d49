#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "lib/secure_memory.hpp"
#include "local_tls/records.hpp"
#include "local_tls/tls.hpp"
#include "local_tls/transport_error.hpp"
#include "local_tls/url_policy.hpp"

namespace kestrelvane::local_tls {

// An answer whose head has been read: the connection, and the parser through
// which its body is read frame by frame. Dropping it closes the connection.
class SentRequest {
 public:
  using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;
  // What has been read of the answer but not yet parsed: its body bytes pass
  // through it, so it is zeroed when let go.
  using ReadBuffer = boost::beast::basic_flat_buffer<WipingAllocator<char>>;

  SentRequest(std::unique_ptr<TlsStream> stream, std::unique_ptr<ReadBuffer> buffer, std::unique_ptr<Parser> parser);
  SentRequest(SentRequest&&) noexcept;
  SentRequest& operator=(SentRequest&&) noexcept;
  ~SentRequest();

  const Parser::value_type& head() const { return parser_->get(); }
  // The announced body length, when the answer gives one.
  std::optional<std::uint64_t> content_length() const {
    auto length = parser_->content_length();
    return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
  }

  struct Frame {
    enum class Kind { Data, End, Failed } kind;
    std::string_view bytes;  // valid until the next read
  };
  // Waits for the next non-empty body frame. Reads have no time-out of their
  // own: a caller's watchdog ends a wait that lasts too long with `stop`, which
  // makes it fail. (One timer per caller is far cheaper than one per read.)
  boost::asio::awaitable<Frame> next_frame();

  // Ends the connection at once; a pending read fails.
  void stop();

  // The most of an answer that is read ahead of the parser. A chunk-size
  // line (extensions included) or a trailer section longer than this fails
  // the answer. No longer than a body frame, so the parser can always empty
  // a full buffer into the next frame.
  static constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;

 private:
  static constexpr std::size_t FRAME_BYTES = 64 * 1024;
  static_assert(READ_BUFFER_BYTES <= FRAME_BYTES);
  std::unique_ptr<TlsStream> stream_;
  std::unique_ptr<ReadBuffer> buffer_;
  std::unique_ptr<Parser> parser_;
  WipedBytes frame_;  // the body frame the parser fills; its bytes stay where they lie when it moves
};

using SendOutcome = std::variant<SentRequest, LocalTransportError>;

// Opens a connection, sends the request and reads the answer head, each step
// under `timeout`. Refuses redirects.
boost::asio::awaitable<SendOutcome> send_request(const ControllerTarget& target, const LocalHttpRequest& request,
                                                 std::chrono::milliseconds timeout, TlsConfigPtr config);

// The record of an answer head; `bodyBase64` is left empty.
LocalHttpResponse response_from_head(const SentRequest::Parser::value_type& head, const ControllerTarget& target);

using ResponseOutcome = std::variant<LocalHttpResponse, LocalTransportError>;

// The whole of `local_https_request` after its argument has been read.
boost::asio::awaitable<ResponseOutcome> perform_https_request(LocalHttpRequest request, TlsConfigOutcome config);

// The request method as sent: trimmed of white space and upper-cased; nothing when it is no method token.
std::optional<std::string> normalise_method(std::string_view method);

}  // namespace kestrelvane::local_tls

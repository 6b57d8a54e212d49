#include "platform/linux/scheme_server.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/post.hpp>

#include "lib/page_origin.hpp"

namespace kestrelvane::platform {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers a request of the host's scheme with `bytes` (the reference is taken over).
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           const Headers& extra_headers, GBytes* bytes) {
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The engine exposes only these headers to the page, so the type goes here too.
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

void finish_asset_request(WebKitURISchemeRequest* request, AssetResponse response) {
  const gsize size = response.body.size();
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  finish_scheme_request(request, response.status, response.content_type, response.headers, bytes);
}

struct ParkedExpiry {
  ParkedBytesStore* parked;
  std::string ticket;
};

}  // namespace

GBytes* engine_bytes(ByteVector bytes) {
  // The engine reads the bytes where they lie: the vector is handed over, not copied.
  auto* body = new ByteVector(std::move(bytes));
  return g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<ByteVector*>(p); },
                                    body);
}

SchemeServer::SchemeServer(std::shared_ptr<const AssetStore> assets, std::string content_security_policy,
                           TaskRuntime& runtime, MainThreadQueue& main_queue, ParkedBytesStore& parked,
                           const std::atomic<std::uint64_t>& shown_page)
    : assets_(std::move(assets)),
      content_security_policy_(std::move(content_security_policy)),
      runtime_(runtime),
      main_queue_(main_queue),
      parked_(parked),
      shown_page_(shown_page) {}

void SchemeServer::serve(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(PAGE_SCHEME).c_str(), &SchemeServer::on_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(PAGE_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(PAGE_SCHEME).c_str());
}

// Serves the embedded assets. Decompression runs on the runtime; the
// request is finished back on the main thread.
void SchemeServer::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<SchemeServer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_origin_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path(uri + PAGE_ORIGIN.size());
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [asked](std::string_view name) -> std::optional<std::string_view> {
    const char* value = asked ? soup_message_headers_get_one(asked, std::string(name).c_str()) : nullptr;
    if (!value) return std::nullopt;
    return value;
  };
  if (std::optional<ParkedBytesRequest> parked =
          parked_bytes_request(path, header(PARKED_TICKET_HEADER), header(PARKED_FROM_HEADER))) {
    const char* given_method = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view method = given_method ? given_method : "";
    switch (parked_bytes_refusal(method, header("Origin"), header("Sec-Fetch-Site"))) {
      case ParkedBytesRefusal::none:
        if (method == PARKED_DROP_METHOD) {
          self->drop_parked_bytes(request, *parked);
        } else {
          self->serve_parked_bytes(request, *parked);
        }
        break;
      case ParkedBytesRefusal::method: {
        static constexpr std::string_view NOT_A_METHOD = "not a method for parked bytes";
        const std::string allowed = std::string(PARKED_TAKE_METHOD) + ", " + std::string(PARKED_DROP_METHOD);
        finish_scheme_request(request, 405, "text/plain", {{"Cache-Control", "no-store"}, {"Allow", allowed}},
                              g_bytes_new_static(NOT_A_METHOD.data(), NOT_A_METHOD.size()));
        break;
      }
      case ParkedBytesRefusal::requester: {
        static constexpr std::string_view NOT_THE_PAGE = "parked bytes are for the page alone";
        finish_scheme_request(request, 403, "text/plain", {{"Cache-Control", "no-store"}},
                              g_bytes_new_static(NOT_THE_PAGE.data(), NOT_THE_PAGE.size()));
        break;
      }
    }
    return;
  }
  g_object_ref(request);
  boost::asio::post(self->runtime_.next_executor(), [self, request, path = std::move(path)] {
    AssetResponse response = answer_asset_request(*self->assets_, path, self->content_security_policy_);
    self->main_queue_.post([request, response = std::move(response)]() mutable {
      finish_asset_request(request, std::move(response));
      g_object_unref(request);
    });
  });
}

// Hands parked bytes to the page that fetches their ticket, a part per
// request, each part once and in order: the block leaves the store with its
// last part (the parked store's taken rule), and each answer tells how many bytes follow its own. An unknown
// or used ticket, and an offset that names no part, are not found. Only the
// page's own GET reaches this (other hosts, other methods and other
// requesters are refused before), and only the view's current page load has
// parked bytes.
void SchemeServer::serve_parked_bytes(WebKitURISchemeRequest* request, const ParkedBytesRequest& asked) {
  std::optional<ParkedPart> part = parked_.take_part(asked.ticket, asked.from);
  if (!part) {
    static constexpr std::string_view GONE = "no such bytes";
    finish_scheme_request(request, 404, "text/plain", {{"Cache-Control", "no-store"}},
                          g_bytes_new_static(GONE.data(), GONE.size()));
    return;
  }
  const Headers headers{{"Cache-Control", "no-store"}, {std::string(PARKED_LEFT_HEADER), std::to_string(part->left)}};
  finish_scheme_request(request, 200, "application/octet-stream", headers, engine_bytes(std::move(part->bytes)));
}

// Lets the block under the ticket go, under the store's given-up rule: the
// page will fetch no more of it. Nothing is told of whether there was one.
void SchemeServer::drop_parked_bytes(WebKitURISchemeRequest* request, const ParkedBytesRequest& asked) {
  parked_.drop(asked.ticket);
  finish_scheme_request(request, 204, "text/plain", {{"Cache-Control", "no-store"}}, g_bytes_new_static("", 0));
}

// A command answer's blocks, under the store's answer rule: the timer here
// drops each one PARKED_ANSWER_KEEP_SECONDS after it was parked.
void SchemeServer::park(std::uint64_t page, std::vector<ParkedBlock> blocks) {
  if (page != shown_page_.load()) return;  // the page that would fetch them is gone
  for (ParkedBlock& block : blocks) {
    auto* expiry = new ParkedExpiry{&parked_, block.ticket};
    parked_.park(std::move(block.ticket), page, std::move(block.bytes));
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, PARKED_ANSWER_KEEP_SECONDS,
        +[](gpointer data) -> gboolean {
          auto* expiry = static_cast<ParkedExpiry*>(data);
          expiry->parked->drop(expiry->ticket);
          return G_SOURCE_REMOVE;
        },
        expiry, [](gpointer data) { delete static_cast<ParkedExpiry*>(data); });
  }
}

}  // namespace kestrelvane::platform

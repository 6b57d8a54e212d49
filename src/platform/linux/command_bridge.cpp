#include "platform/linux/command_bridge.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>
#include <variant>

#include <openssl/rand.h>

#include "automation_clock_script.hpp"
#include "lib/command_envelope.hpp"
#include "lib/page_origin.hpp"
#include "lib/parked_bytes_store.hpp"
#include "lib/secure_memory.hpp"
#include "page_bridge_script.hpp"

namespace kestrelvane::platform {
namespace {

constexpr const char* BRIDGE_HANDLER = "kestrelvane";
// The host's own call of the bridge script: a page number for its channels.
constexpr std::string_view PAGE_NUMBER_CALL = "__kestrelvane_page";
// The page asks this before showing an alert notification while the web
// permission is still undecided; it never prompts anyone.
constexpr std::string_view NOTIFICATION_PERMISSION_QUERY = "notification_permission_query";
// A test build's question: how many batches of channel messages the host
// still waits on a page to take, and the acknowledgements they carry.
constexpr std::string_view DELIVERIES_PROBE = "__kestrelvane_deliveries";

}  // namespace

std::string make_bridge_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::cerr << "Unable to make the command bridge's token" << std::endl;
    std::abort();
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += DIGITS[byte >> 4];
    token += DIGITS[byte & 0x0F];
  }
  return token;
}

CommandBridge::CommandBridge(CommandDispatcher& dispatcher, MainThreadQueue& main_queue, PageChannels& channels,
                             const std::atomic<std::uint64_t>& shown_page, ShownUri shown_uri, ParkBlocks park,
                             std::string token, Options options)
    : dispatcher_(dispatcher),
      main_queue_(main_queue),
      channels_(channels),
      shown_page_(shown_page),
      shown_uri_(std::move(shown_uri)),
      park_(std::move(park)),
      options_(options),
      token_(std::move(token)) {}

std::vector<std::string> top_page_scripts(const std::string& token, const CommandBridge::Options& options) {
  std::vector<std::string> scripts;
  if (options.automation) scripts.emplace_back(AUTOMATION_CLOCK_SCRIPT);
  scripts.push_back(std::string(PAGE_BRIDGE_SCRIPT) + "(\"" + token + "\");");
  return scripts;
}

void CommandBridge::attach(WebKitUserContentManager* content) {
  const std::string allow = std::string(PAGE_ORIGIN) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // Each runs at document start, before any script of the page's own.
  for (const std::string& source : top_page_scripts(token_, options_)) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(&CommandBridge::on_message), this);
}

// One command call from the page: a JSON text {cmd, args} or {cmd, bytes},
// read strictly; whatever goes wrong is answered as a refusal and never
// thrown through the engine's callback.
gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<CommandBridge*>(data);
  // Stamped as the call arrives: a call made by a page belongs to it even
  // when a new page has committed by the time a task reads its channel.
  const std::uint64_t page = self->shown_page_.load();
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  self->take_call(text, page, [js, reply](const std::string& answer) {
    JSCValue* value = jsc_value_new_string(js, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

void CommandBridge::take_call(char* text, std::uint64_t page, Reply reply) {
  Responder responder = responder_for(page, std::move(reply));
  guarded("A command call", [&] {
    try {
      handle(text, page, responder);
    } catch (...) {
      responder.reject("malformed command call: unreadable");
    }
  });
}

Responder CommandBridge::responder_for(std::uint64_t page, Reply reply) {
  return Responder([this, page, reply = std::move(reply)](Outcome outcome) {
    // Large bytes (an HTTPS body) follow the JSON text as sections of their
    // own, made here on the answering thread: the main thread only hands the
    // text over. Very large bytes are parked instead, for the page to fetch
    // from the host's scheme as bytes: the engine then never turns megabytes
    // into text and back. They are parked before the answer leaves, so the
    // page finds them as soon as it reads it.
    PageAnswer answer = page_answer_for(std::move(outcome), parked_bytes_ticket);
    main_queue_.post(
        [this, page, reply, text = std::move(answer.text), parked = std::move(answer.parked)]() mutable {
          park_(page, std::move(parked));
          reply(text);
          // The engine has its own copy; this one may hold a secret.
          secure_wipe(text);
        });
  });
}

void CommandBridge::handle(char* chars, std::uint64_t page, const Responder& responder) {
  // Both copies of the call's text that this program makes are zeroed once
  // read; what the engine keeps of it is beyond its reach.
  std::string text;
  if (chars) {
    text = chars;
    secure_wipe(chars, std::strlen(chars));
  }
  g_free(chars);
  EnvelopeReading reading = take_command_envelope(text);
  if (auto* refusal = std::get_if<std::string>(&reading)) {
    responder.reject(*refusal);
    return;
  }
  // A call refused below or answered by the host itself goes with
  // `reading`, which zeroes what it carries.
  CommandEnvelope& call = std::get<CommandEnvelope>(reading);

  // Only the bridge of a page this host serves itself may call commands:
  // the top page must be of the host's origin, and the call must carry the
  // token that only the bridge in that page's top frame knows.
  if (!is_page_origin_uri(shown_uri_()) || call.token != token_) {
    responder.reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  if (call.name == PAGE_NUMBER_CALL) {
    responder.resolve(++page_numbers_);
    return;
  }
  if (call.name == NOTIFICATION_PERMISSION_QUERY) {
    responder.resolve(options_.notifications ? "granted" : "denied");
    return;
  }
  if (options_.automation && call.name == DELIVERIES_PROBE) {
    responder.resolve(channels_.in_flight());
    return;
  }
  call.payload.page = page;
  if (!dispatcher_.invoke_handler(call.name, std::move(call.payload), responder)) {
    responder.reject(CommandDispatcher::not_found_text(call.name));
  }
}

}  // namespace kestrelvane::platform

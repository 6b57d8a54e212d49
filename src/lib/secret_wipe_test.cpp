// A secret that arrives in a command call, or that a call answers, leaves
// nothing behind: no block of memory that this program lets go of while it
// reads the call's text, runs the call and answers it still holds a piece of
// the secret. This test program replaces the global operator delete to look
// into every block as it is let go, so it runs apart from the other tests.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "lib/command_envelope.hpp"
#include "lib/credential_commands.hpp"
#include "platform/memory_credential_store.hpp"
#include "platform/secure_memory.hpp"

namespace {

// The secret to look for, in static storage so that making it leaves no
// copy on the heap: a session record as the page stores it, longer than
// the call's other texts and with characters that a JSON text escapes. Its
// text and its escaped form inside a JSON text are both looked for.
char SECRET[] = R"({"accessToken":"kv-secret-3e9b1d7f5a2c4e6b8d0f1a3c5e7b9d2f","refresh":"a\b/7c41e09d2b"})";
char SECRET_IN_JSON[] =
    R"({\"accessToken\":\"kv-secret-3e9b1d7f5a2c4e6b8d0f1a3c5e7b9d2f\",\"refresh\":\"a\\b/7c41e09d2b\"})";
// A piece this long counts: a block left with part of the secret (by a
// buffer that grew, say) gives that part away all the same.
constexpr std::size_t PIECE = 12;
std::atomic<bool> looking{false};
std::atomic<int> blocks_with_secret{0};

bool holds_a_piece(const void* block, std::size_t size, std::string_view secret) noexcept {
  for (std::size_t at = 0; at + PIECE <= secret.size(); ++at) {
    if (::memmem(block, size, secret.data() + at, PIECE)) return true;
  }
  return false;
}

void look_into(const void* block, std::size_t size) noexcept {
  if (!block || !looking.load(std::memory_order_acquire) || size < PIECE) return;
  if (holds_a_piece(block, size, SECRET) || holds_a_piece(block, size, SECRET_IN_JSON)) blocks_with_secret.fetch_add(1);
}

}  // namespace

// The library's operator new takes its blocks from malloc.
void operator delete(void* block) noexcept {
  look_into(block, block ? ::malloc_usable_size(block) : 0);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace kestrelvane {
namespace {

constexpr std::string_view ACCOUNT = "trusted-device-session";

// One text of `parts`, sized once: making it leaves no copy of a part on the
// heap, where the blocks let go later would find it.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text += part;
  return text;
}

// A call's text as the page's bridge writes it: the command, its arguments
// (the account, and the secret to store if `with_secret`) and then the
// bridge's token; `extra` goes before the token.
std::string bridge_text(std::string_view command, bool with_secret, std::string_view extra = "") {
  return joined({R"({"cmd":")", command, R"(","args":{"account":")", ACCOUNT, "\"",
                 with_secret ? R"(,"secret":")" : "", with_secret ? std::string_view(SECRET_IN_JSON) : "",
                 with_secret ? "\"" : "", "}", extra, R"(,"token":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"})"});
}

Outcome dispatch(CommandDispatcher& dispatcher, const std::string& name, CallPayload payload) {
  auto answer = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> answered = answer->get_future();
  Responder responder([answer](Outcome outcome) { answer->set_value(std::move(outcome)); });
  if (!dispatcher.invoke_handler(name, std::move(payload), responder)) {
    responder.reject(CommandDispatcher::not_found_text(name));
  }
  return answered.get();
}

struct Case {
  const char* what;
  std::string text;
  // Handed to the dispatcher; else let go once read, as the host does with
  // a call it refuses (from another frame) or answers itself (its own calls).
  bool dispatched;
  bool answered_ok;
  bool answers_the_secret;  // the secret is stored first, for the call to read back
  std::size_t entries;      // in the store afterwards
};

TEST(SecretWipe, NothingLetGoWhileACallIsReadRunAndAnsweredHoldsTheSecret) {
  const Case cases[] = {
      {"the secret stored", bridge_text("credential_store_write", true), true, true, false, 1},
      {"the secret read back", bridge_text("credential_store_read", false), true, true, true, 1},
      {"a call refused for a member too many", bridge_text("credential_store_write", true, R"(,"extra":1)"), true,
       false, false, 0},
      {"a call the host refuses or answers itself", bridge_text("credential_store_write", true), false, false, false,
       0},
      {"a call that runs inline and ignores its arguments", bridge_text("ignores_its_arguments", true), true, true,
       false, 0},
      {"a call to no command", bridge_text("credential_store_writes", true), true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    boost::asio::io_context runtime;
    ManagedState managed;
    auto dispatcher = std::make_unique<CommandDispatcher>(managed, runtime.get_executor());
    register_credential_commands(*dispatcher, store);
    dispatcher->add_inline("ignores_its_arguments", [](ArgReader&) { return Outcome::resolve(nullptr); });
    if (c.answers_the_secret) {
      ASSERT_TRUE(dispatch(*dispatcher, "credential_store_write",
                           CallPayload{json{{"account", ACCOUNT}, {"secret", std::string(SECRET)}}})
                      .ok);
    }
    std::string text = c.text;

    blocks_with_secret = 0;
    looking = true;
    EnvelopeReading reading = take_command_envelope(text);
    Outcome outcome = Outcome::reject("Command credential_store_write not allowed by ACL");
    if (auto* refusal = std::get_if<std::string>(&reading)) {
      outcome = Outcome::reject(*refusal);
    } else if (auto& call = std::get<CommandEnvelope>(reading); c.dispatched) {
      outcome = dispatch(*dispatcher, call.name, std::move(call.payload));
    }
    reading = std::string();  // the call is let go
    const bool answered_ok = outcome.ok;
    // The page's answer, zeroed once the engine has taken its own copy.
    PageAnswer answer = page_answer_for(std::move(outcome), nullptr);
    const bool answered_secret = answer.text.find(SECRET_IN_JSON) != std::string::npos;
    platform::secure_wipe(answer.text);
    // Letting the dispatcher go ends its workers once their calls are done.
    dispatcher.reset();
    looking = false;

    EXPECT_EQ(blocks_with_secret.load(), 0) << "a block let go still held a piece of the secret";
    EXPECT_EQ(answered_ok, c.answered_ok);
    EXPECT_EQ(answered_secret, c.answers_the_secret);
    EXPECT_EQ(store->size(), c.entries);
  }
}

}  // namespace
}  // namespace kestrelvane

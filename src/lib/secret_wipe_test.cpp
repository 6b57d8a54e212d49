// A secret that arrives in a command call leaves nothing behind: no block of
// memory that this program lets go of during the call still holds it. This
// test program replaces the global operator delete to look into every block
// as it is let go, so it runs apart from the other tests.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "lib/credential_commands.hpp"
#include "platform/memory_credential_store.hpp"

namespace {

// The secret to look for, in static storage so that making it leaves no
// copy on the heap; and whether a block let go while looking held it.
char SECRET[] = "kv-secret-3e9b1d7f5a2c4e6b8d0f1a3c5e7b9d2f";
constexpr std::size_t SECRET_SIZE = sizeof SECRET - 1;
std::atomic<bool> looking{false};
std::atomic<int> blocks_with_secret{0};

void look_into(const void* block, std::size_t size) noexcept {
  if (!block || !looking.load(std::memory_order_acquire) || size < SECRET_SIZE) return;
  if (::memmem(block, size, SECRET, SECRET_SIZE)) blocks_with_secret.fetch_add(1);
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

// The arguments of a call that carries the secret, made without leaving a
// copy of it anywhere.
json call_with_secret() {
  json args = json::object();
  args["account"] = "trusted-device-session";
  args["secret"] = std::string(SECRET);
  return args;
}

struct Case {
  const char* what;
  const char* command;
};

TEST(SecretWipe, NothingLetGoDuringACallHoldsItsSecret) {
  const Case cases[] = {
      {"the secret stored", "credential_store_write"},
      {"a call that runs inline and ignores its arguments", "ignores_its_arguments"},
      {"a call to no command", "credential_store_writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    boost::asio::io_context runtime;
    ManagedState managed;
    auto dispatcher = std::make_unique<CommandDispatcher>(managed, runtime.get_executor());
    register_credential_commands(*dispatcher, store);
    dispatcher->add_inline("ignores_its_arguments", [](ArgReader&) { return Outcome::resolve(nullptr); });
    json args = call_with_secret();

    blocks_with_secret = 0;
    looking = true;
    auto answer = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answered = answer->get_future();
    Responder responder([answer](Outcome outcome) { answer->set_value(std::move(outcome)); });
    if (!dispatcher->invoke_handler(c.command, CallPayload{std::move(args)}, responder)) {
      responder.reject(CommandDispatcher::not_found_text(c.command));
    }
    const Outcome outcome = answered.get();
    // Letting the dispatcher go ends its workers once their calls are done.
    dispatcher.reset();
    looking = false;

    EXPECT_EQ(blocks_with_secret.load(), 0) << "a block let go still held the secret";
    if (std::string_view(c.command) == "credential_store_write") {
      EXPECT_TRUE(outcome.ok);
      EXPECT_EQ(store->size(), 1u) << "the secret was stored";
    }
  }
}

}  // namespace
}  // namespace kestrelvane

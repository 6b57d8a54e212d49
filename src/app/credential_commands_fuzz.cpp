// Round-trip property of the credential commands' text conversions, over an
// in-memory store: any blob another program may have stored either fails to
// read or reads as a text that writes back to the very same blob, and any
// byte string given as a secret is either refused or read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/credential_commands.hpp"
#include "platform/testing/memory_credential_store.hpp"

namespace {

using namespace kestrelvane;

// The commands answer from a thread of their own: wait for the answer.
Outcome call(CommandDispatcher& dispatcher, const std::string& name, json args) {
  auto answer = std::make_shared<std::promise<Outcome>>();
  Responder responder([answer](Outcome o) { answer->set_value(std::move(o)); });
  if (!dispatcher.invoke_handler(name, CallPayload{std::move(args)}, responder)) std::abort();
  return answer->get_future().get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context runtime;
  static ManagedState state;
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  CommandDispatcher dispatcher(state, runtime.get_executor());
  register_credential_commands(dispatcher, store);
  const std::string target = "fuzz.KestrelVane Desktop";

  // The input as a blob stored by another program.
  const std::vector<std::uint8_t> blob(data, data + size);
  store->plant(target, blob);
  Outcome read = call(dispatcher, "credential_store_read", {{"account", "fuzz"}});
  if (read.ok) {
    if (!read.value.is_string()) std::abort();
    Outcome rewrite = call(dispatcher, "credential_store_write", {{"account", "fuzz"}, {"secret", read.value}});
    // Only a text too long for the store may be refused.
    if (!rewrite.ok && blob.size() <= 2560) std::abort();
    if (rewrite.ok && store->find(target)->blob != blob) std::abort();
  } else if (read.value != json("Secure credential read failed")) {
    std::abort();
  }

  // The input as the secret of a write (nlohmann keeps the bytes as given).
  const std::string secret(reinterpret_cast<const char*>(data), size);
  Outcome write = call(dispatcher, "credential_store_write", {{"account", "fuzz"}, {"secret", secret}});
  if (write.ok) {
    Outcome back = call(dispatcher, "credential_store_read", {{"account", "fuzz"}});
    if (!back.ok || back.value != json(secret)) std::abort();
  } else if (write.value != json("Secure credential storage failed")) {
    std::abort();
  }
  return 0;
}

#pragma once

#include <memory>
#include <string_view>

#include "lib/command_dispatcher.hpp"
#include "platform/credential_store.hpp"

namespace kestrelvane {

// Every entry of the web user interface's secrets is filed under this
// service: its target name is "<account>.KestrelVane Desktop".
inline constexpr std::string_view CREDENTIAL_SERVICE_NAME = "KestrelVane Desktop";

// Registers `credential_store_read` (`account`), `credential_store_write`
// (`account`, `secret`) and `credential_store_delete` (`account`): a minimal
// text store keyed by account, kept in `store`. They answer null or the
// stored text, or reject with one of four fixed texts; the system's own
// errors never reach the page. The calls run off the calling thread, on one
// thread of their own (or on the executor `serial` gives, which must run them
// one at a time: a test's thread), strictly in the order they were made.
void register_credential_commands(CommandDispatcher& dispatcher, std::shared_ptr<platform::CredentialStore> store,
                                  CommandDispatcher::ExecutorSource serial = {});

}  // namespace kestrelvane

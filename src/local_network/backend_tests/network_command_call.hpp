#pragma once

// Test support: the network commands as the program registers them, over
// this desktop's own backends, called as the page calls them.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "local_network/network_commands.hpp"
#include "platform/network_service.hpp"

namespace kestrelvane::testing {

// Calls the network command `name`, one that runs on the calling thread,
// with no arguments, and gives its answer. `open_settings` stands in for the
// desktop's Wi-Fi settings.
inline Outcome call_inline_network_command(const std::string& name,
                                           std::function<bool()> open_settings = platform::open_wifi_settings) {
  boost::asio::io_context runtime;
  ManagedState managed;
  CommandDispatcher dispatcher{managed, runtime.get_executor()};
  local_network::register_network_commands(dispatcher, platform::make_system_network_service(), {},
                                           std::move(open_settings));
  std::optional<Outcome> answer;
  Responder responder([&answer](Outcome o) { answer = std::move(o); });
  EXPECT_TRUE(dispatcher.invoke_handler(name, CallPayload{}, responder));
  return answer.value_or(Outcome::reject("no answer"));
}

// The copy of the controller Wi-Fi's pass phrase onto this desktop's clipboard.
inline Outcome copy_controller_wifi_password() {
  return call_inline_network_command("copy_controller_wifi_password");
}

}  // namespace kestrelvane::testing

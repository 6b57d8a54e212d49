#include "local_network/network_commands.hpp"

#include <functional>
#include <optional>
#include <string>

#include "lib/serial_worker.hpp"
#include "local_network/network_state.hpp"
#include "local_network/pass_phrase.hpp"
#include "local_network/wifi_connect.hpp"
#include "platform/clipboard.hpp"

namespace kestrelvane::local_network {
namespace {

const char* clipboard_failure_text(platform::ClipboardFailure failure) {
  switch (failure) {
    case platform::ClipboardFailure::Open: return "Unable to open Windows clipboard.";
    case platform::ClipboardFailure::Clear: return "Unable to clear Windows clipboard.";
    case platform::ClipboardFailure::Allocate: return "Unable to allocate clipboard memory.";
    case platform::ClipboardFailure::Lock: return "Unable to lock clipboard memory.";
    case platform::ClipboardFailure::Write: return "Unable to write password to Windows clipboard.";
  }
  return "Unable to write password to Windows clipboard.";
}

}  // namespace

void register_network_commands(CommandDispatcher& dispatcher, std::shared_ptr<platform::NetworkService> service,
                               const WifiConnectPolling& polling, std::function<bool()> open_settings) {
  // The state read and the connect may both take long (a service that is
  // slow to answer, a connect that polls for seconds), so neither runs on the
  // window's thread: each runs on a thread of its own, one call after another
  // in the order the page made them, and a state read is answered beside a
  // connect that is still waiting for the PC to join. Only the executor
  // sources hold the workers: a queued call never does, so a worker is never
  // let go on its own thread.
  auto reads = std::make_shared<SerialWorker>();
  auto connects = std::make_shared<SerialWorker>();

  dispatcher.add_task(
      "get_local_network_state",
      [service](TaskCall call) { call.responder.resolve(to_json(get_local_network_state(*service))); },
      [reads] { return reads->executor(); });

  dispatcher.add_task(
      "connect_controller_wifi",
      [service, polling](TaskCall call) {
        const auto profile_name = call.args.optional_text("profileName");
        if (call.refuse_if_failed()) return;
        WifiConnectOutcome outcome = connect_controller_wifi(*service, *profile_name, polling);
        if (auto* rejection = std::get_if<std::string>(&outcome)) return call.responder.reject(*rejection);
        call.responder.resolve(to_json(std::get<ControllerWifiConnectResult>(outcome)));
      },
      [connects] { return connects->executor(); });

  dispatcher.add_inline("copy_controller_wifi_password", [](ArgReader&) {
    if (auto failure = platform::set_clipboard_text(controller_wifi_pass_phrase())) {
      return Outcome::reject(clipboard_failure_text(*failure));
    }
    return Outcome::resolve(true);
  });

  dispatcher.add_inline("open_windows_wifi_settings", [open_settings](ArgReader&) {
    if (!open_settings()) return Outcome::reject("Unable to open Windows Wi-Fi Settings.");
    return Outcome::resolve(nullptr);
  });
}

}  // namespace kestrelvane::local_network

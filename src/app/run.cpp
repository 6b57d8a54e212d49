#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/built_in_config.hpp"
#include "app/credential_commands.hpp"
#include "app/main_window.hpp"
#include "app/request_clock.hpp"
#include "app/startup_claim.hpp"
#include "lib/asset_store.hpp"
#include "lib/command_dispatcher.hpp"
#include "local_network/network_commands.hpp"
#include "local_tls/commands.hpp"
#include "local_tls/page_window.hpp"
#include "local_tls/transport_state.hpp"
#include "platform/credential_store.hpp"
#include "platform/network_service.hpp"
#include "platform/web_view_host.hpp"

namespace kestrelvane {

namespace {

constexpr std::size_t STARTUP_STACK_BYTES = 8 * 1024 * 1024;

[[noreturn]] void panic(const std::string& text) {
  std::cerr << text << std::endl;
  std::abort();
}

void register_commands(CommandDispatcher& dispatcher, std::shared_ptr<const local_tls::LocalTransportState> transport) {
  register_startup_claim(dispatcher);
  register_credential_commands(dispatcher, platform::make_system_credential_store());
  local_network::register_network_commands(dispatcher, platform::make_system_network_service());
  local_tls::register_transport_commands(dispatcher);
  // The transport's requests outlive a reload; a reloaded page asks here
  // which of them are still under way, and how long ago it first asked.
  register_request_clock(dispatcher, std::move(transport));
}

// What a test build lets its tests ask besides the commands: how many page
// windows of streams and sockets still exist, so that a test can tell that
// nothing of a page that is gone holds one.
constexpr const char* PAGE_WINDOWS_PROBE = "__kestrelvane_page_windows";

void register_test_probes(CommandDispatcher& dispatcher) {
  dispatcher.add_inline(PAGE_WINDOWS_PROBE, [](ArgReader&) { return Outcome::resolve(local_tls::PageWindow::alive()); });
}

// The built-in configuration and the embedded asset store, from constants.
platform::StartupContext make_startup_context() {
  return platform::StartupContext{make_built_in_config(), std::make_shared<const AssetStore>(embedded_asset_table())};
}

}  // namespace

void run(const RunOptions& options) { run(options, make_startup_context); }

void run(const RunOptions& options, const StartupContextMaker& make_context) {
  auto host = platform::make_web_view_host_builder(platform::HostOptions{options.automation});
  host->enable_desktop_notifications();
  auto transport = std::make_shared<local_tls::LocalTransportState>();
  host->managed_state().manage(transport);
  // Streams and sockets of a page that is gone serve nobody: a reloaded page
  // ends them all.
  host->on_page_committed([transport](std::uint64_t page) { transport->end_pages_before(page); });
  host->setup(setup_main_window);
  host->on_window_event(keep_main_window_maximized);
  host->set_command_registrar([automation = options.automation, transport](CommandDispatcher& dispatcher) {
    register_commands(dispatcher, transport);
    if (automation) register_test_probes(dispatcher);
  });

  // The configuration and the asset store are built from constants on a
  // thread of their own with a large stack, joined at once.
  std::optional<platform::StartupContext> context;
  bool constructor_failed = false;
  auto thread_error = platform::run_on_thread_with_stack(STARTUP_STACK_BYTES, [&] {
    try {
      context = make_context();
    } catch (...) {
      constructor_failed = true;
    }
  });
  if (thread_error) panic("unable to create thread with 8MiB stack: " + *thread_error);
  if (constructor_failed || !context) {
    std::cerr << "the start-up context panicked during creation" << std::endl;
    std::exit(101);
  }

  if (auto error = host->build(std::move(*context))) panic("error while running KestrelVane: " + *error);
  host->run();
}

}  // namespace kestrelvane

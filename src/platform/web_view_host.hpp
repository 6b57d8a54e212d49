#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/command_dispatcher.hpp"
#include "lib/managed_state.hpp"
#include "platform/host_config.hpp"

namespace kestrelvane {
class AssetStore;
}

namespace kestrelvane::platform {

// One window of the host, as the window logic sees it. Each question answers
// nothing when the host cannot tell.
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual std::string label() const = 0;
  virtual std::optional<bool> is_minimized() const = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  // Asks the window system to maximise the window; answers the host's error text on failure.
  virtual std::optional<std::string> maximize() = 0;
};

enum class WindowEvent { resized, moved, other };

// What the application hands to the host once its configuration is built.
struct StartupContext {
  BuiltInConfig config;
  std::shared_ptr<const AssetStore> assets;
};

class HostApp;

using SetupHook = std::function<std::optional<std::string>(HostApp&)>;
using WindowEventHandler = std::function<void(HostWindow&, WindowEvent)>;
using CommandRegistrar = std::function<void(CommandDispatcher&)>;
// Called on the main thread when page load `page` (numbered upwards from 1)
// has replaced the page before it.
using PageCommittedHandler = std::function<void(std::uint64_t page)>;

// The running application: its windows by label.
class HostApp {
 public:
  virtual ~HostApp() = default;
  virtual HostWindow* window(const std::string& label) = 0;
};

struct HostOptions {
  // Lets a WebDriver session drive the window (test builds only).
  bool automation = false;
};

// The web view host: one window with a web view that serves the embedded
// assets under the page origin, carries the command bridge and the ordered
// native-to-page channels, and owns the multi-threaded task runtime.
class WebViewHostBuilder {
 public:
  virtual ~WebViewHostBuilder() = default;
  virtual void enable_desktop_notifications() = 0;
  virtual ManagedState& managed_state() = 0;
  virtual void setup(SetupHook hook) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  // Keeps `registrar`, which registers the commands on the dispatcher once
  // the host has built it.
  virtual void set_command_registrar(CommandRegistrar registrar) = 0;
  virtual void on_page_committed(PageCommittedHandler handler) = 0;
  // Builds the application; answers the host's error text on failure.
  virtual std::optional<std::string> build(StartupContext context) = 0;
  // Runs the event loop on the calling thread until the window is closed,
  // then ends the process: nothing of the application runs at exit, and open
  // streams and sockets are not waited for.
  [[noreturn]] void run() {
    run_until_closed();
    std::_Exit(0);
  }

 protected:
  // The event loop, until the window is closed; flushes what the host wrote.
  virtual void run_until_closed() = 0;
};

std::unique_ptr<WebViewHostBuilder> make_web_view_host_builder(HostOptions options);

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it.
// Answers the system's error text when the thread cannot be created.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace kestrelvane::platform

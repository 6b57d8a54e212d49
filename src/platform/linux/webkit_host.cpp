// The web view host on Linux: GTK 3 and WebKitGTK 4.1. It makes the web
// context and the view and follows the view's page loads; the window, the
// navigation policy, the downloads, the scheme, the page's channels, the
// command bridge and the reload after a crash are pieces of their own,
// composed here.
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/parked_bytes_store.hpp"
#include "lib/page_origin.hpp"
#include "lib/task_runtime.hpp"
#include "platform/linux/command_bridge.hpp"
#include "platform/linux/crash_reload.hpp"
#include "platform/linux/allocator_policy.h"
#include "platform/linux/engine_caches.h"
#include "platform/linux/host_downloads.hpp"
#include "platform/linux/host_window.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/navigation_policy.hpp"
#include "platform/linux/page_channels.hpp"
#include "platform/linux/painting_environment.h"
#include "platform/linux/scheme_server.hpp"
#include "platform/web_view_host.hpp"

namespace kestrelvane::platform {
namespace {

// The setters only store what they are given. build() then makes the parts that need no window,
// and run_until_closed() starts the main loop, whose first turn makes the web context, view and
// window and runs the setup hook. Setters must therefore come before build(), which already reads
// the registrar and the notifications flag. From then on each committed page load raises
// page_generation_, the number by which the parked bytes and channels tell an old page's leftovers
// from the current page's.
class WebKitHost final : public WebViewHostBuilder, public HostApp {
 public:
  explicit WebKitHost(HostOptions options) : options_(options) {}

  // Builder
  void enable_desktop_notifications() override { notifications_ = true; }
  ManagedState& managed_state() override { return state_; }
  void setup(SetupHook hook) override { setup_hook_ = std::move(hook); }
  void on_window_event(WindowEventHandler handler) override { window_event_handler_ = std::move(handler); }
  void set_command_registrar(CommandRegistrar registrar) override { registrar_ = std::move(registrar); }
  void on_page_committed(PageCommittedHandler handler) override { page_committed_ = std::move(handler); }

  std::optional<std::string> build(StartupContext context) override {
    // These run before GTK is initialised and before create_main_window makes the web context, so
    // their choices are in place when both start.
    kv_choose_allocator_policy();
    kv_choose_painting_environment();
    kv_choose_engine_collector();
    if (!gtk_init_check(nullptr, nullptr)) return std::string("failed to initialize the window system (no display)");
    // Moved into the host first: the parts below and create_main_window read the context from
    // here, and the parameter must not be used after this.
    context_ = std::move(context);
    runtime_ = std::make_unique<TaskRuntime>();
    scheme_ = std::make_unique<SchemeServer>(context_->assets, context_->config.content_security_policy, *runtime_,
                                             main_queue_, parked_, page_generation_);
    dispatcher_ = std::make_unique<CommandDispatcher>(
        state_, [this] { return runtime_->next_executor(); },
        [this](const json& handle, std::uint64_t page) { return channels_.resolve(handle, page); });
    // Commands are registered before the bridge exists, and so before a page can call one.
    if (registrar_) registrar_(*dispatcher_);
    // The bridge is made before the view, which first_turn creates later, so its address lookup
    // has to cope with a null view_.
    bridge_ = std::make_unique<CommandBridge>(
        *dispatcher_, main_queue_, channels_, page_generation_,
        [this] { return view_ ? webkit_web_view_get_uri(view_) : nullptr; },
        [this](std::uint64_t page, std::vector<ParkedBlock> blocks) { scheme_->park(page, std::move(blocks)); },
        make_bridge_token(), CommandBridge::Options{notifications_, options_.automation});
    return std::nullopt;
  }

  void run_until_closed() override {
    // Queued now but run by gtk_main, so the window and the setup hook start inside a running main
    // loop. G_SOURCE_REMOVE makes it happen once.
    g_idle_add(
        +[](gpointer data) -> gboolean {
          static_cast<WebKitHost*>(data)->first_turn();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    std::cout.flush();
    std::cerr.flush();
  }

  // HostApp
  HostWindow* window(const std::string& label) override {
    // Null for an unknown label, and for every label until the first turn has made the window.
    return main_window_ && main_window_->label() == label ? main_window_.get() : nullptr;
  }

 private:
  // The window comes first so that the hook can find it through window(). By now build() has long
  // returned, so a hook error has no caller to go to: it is printed, flushed by endl because abort
  // does not flush, and ends the process.
  void first_turn() {
    create_main_window();
    if (setup_hook_) {
      if (auto error = setup_hook_(*this)) {
        std::cerr << "Failed to setup app: error encountered during setup hook: " << *error << std::endl;
        std::abort();
      }
    }
  }

  // The order matters: the context is set up before the view that uses it, and the page is loaded
  // last, so that the signal handlers and the bridge are in place for the first page.
  void create_main_window() {
    const BuiltInConfig& config = context_->config;
    const WindowSettings& settings = config.window;

    // Stored site data lives under the application identifier: with "/home/u/.local/share" and
    // "a.b" it goes to "/home/u/.local/share/a.b". Changing the identifier makes the host start
    // with a different directory.
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config.identity.identifier;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identity.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = kv_new_web_context(data);
    g_object_unref(data);

    scheme_->serve(web_context_);

    if (notifications_) allow_page_notifications(web_context_);

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&WebKitHost::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge_->attach(content);

    WebKitWebsitePolicies* policies = page_media_policies();
    // These properties can be set only at construction, so the context, content manager and
    // policies must be ready by now. view_ is a plain pointer and holds no reference of its own.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                         "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    channels_.attach(view_);

    WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(view_settings, FALSE);
    kv_apply_painting_features(view_settings);

    // Channels from 0 to 255 become fractions from 0 to 1, so 51 gives 0.2. Dividing by 255.0
    // keeps the fraction when the channels are whole numbers.
    GdkRGBA background{settings.background[0] / 255.0, settings.background[1] / 255.0,
                       settings.background[2] / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);

    hold_to_page_origin(view_, notifications_);
    save_page_downloads(web_context_, view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitHost::on_load_changed), this);
    if (options_.automation) {
      // A WebDriver session that ends closes its window; a page cannot.
      g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* host = static_cast<WebKitHost*>(data);
                         // The window is made after this handler is connected, hence the check.
                         if (host->main_window_) gtk_widget_destroy(GTK_WIDGET(host->main_window_->gtk()));
                       }),
                       this);
    }

    main_window_ = std::make_unique<GtkHostWindow>(settings, GTK_WIDGET(view_), window_event_handler_);

    // The page setting is joined with a slash, so "index.html" becomes PAGE_ORIGIN followed by
    // "/index.html". The crash reload gets the same address as the first load.
    const std::string page = std::string(PAGE_ORIGIN) + "/" + settings.page;
    crash_reload_ = std::make_unique<CrashReload>(view_, page);
    webkit_web_view_load_uri(view_, page.c_str());
  }

  // A new page has replaced the old one: nothing of the old page may reach
  // it, and what the old page started has nobody left to serve.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Until the commit the old page is still in place, so the earlier load events must not end it.
    // A reload commits as well and counts as a new page.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<WebKitHost*>(data);
    // Raised before the cleanup below, so the old page's number is already out of date while its
    // leftovers are dropped. The first page is 1; the second commit gives 2, and everything from
    // pages below 2 goes.
    const std::uint64_t page = ++self->page_generation_;
    // Bytes parked for an earlier page have nobody left to fetch them (the
    // parked store's page rule), and its batches still under way nobody left
    // to take them.
    self->parked_.drop_pages_before(page);
    self->channels_.settle_pages_before(page);
    // Told last, once the host's own state has moved on to the new page.
    if (self->page_committed_) guarded("Ending the previous page", [&] { self->page_committed_(page); });
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<WebKitHost*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_->config.identity.product_name.c_str());
    const Version& version = self->context_->config.identity.version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // A session is given the existing main view instead of a new one. WebKit expects a view built
    // as controlled by automation, which create_main_window does under the same option.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer host) -> WebKitWebView* {
                       return static_cast<WebKitHost*>(host)->view_;
                     }),
                     self);
  }

  HostOptions options_;
  ManagedState state_;
  bool notifications_ = false;
  SetupHook setup_hook_;
  WindowEventHandler window_event_handler_;
  CommandRegistrar registrar_;
  // Empty until build() stores it. create_main_window reads it without a check, so the main loop
  // may run only after build() has succeeded.
  std::optional<StartupContext> context_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  MainThreadQueue main_queue_;
  // 0 until the first page commits; on_load_changed is the one place here that raises it.
  std::atomic<std::uint64_t> page_generation_{0};
  ParkedBytesStore parked_;  // main thread only
  // Its initialiser uses the three members named in it, so they must stay declared above it.
  // Members are destroyed in reverse order, which also ends the channels before the queue and the
  // store.
  PageChannels channels_{main_queue_, parked_, page_generation_};
  std::unique_ptr<SchemeServer> scheme_;
  PageCommittedHandler page_committed_;
  std::unique_ptr<CommandBridge> bridge_;

  // Both stay null until the first turn of the main loop.
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkHostWindow> main_window_;
  std::unique_ptr<CrashReload> crash_reload_;
};

}  // namespace

// Starts nothing yet: GTK is first touched in build().
std::unique_ptr<WebViewHostBuilder> make_web_view_host_builder(HostOptions options) {
  return std::make_unique<WebKitHost>(options);
}

// Blocks until `fn` has finished on the new thread, which is why passing its address is enough. An
// error text means the thread was not started and `fn` never ran. `fn` must not let an exception
// out, as that would end the program.
std::optional<std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes)) return std::string(std::strerror(rc));
  // pthread calls return their error code instead of setting errno. A stack size below the
  // system's minimum gives EINVAL, which skips the creation and is reported as "Invalid argument
  // (os error 22)".
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attributes,
        +[](void* arg) -> void* {
          (*static_cast<const std::function<void()>*>(arg))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&fn));
  }
  // The attributes are needed only while the thread is created, so they are released on success
  // and failure alike.
  pthread_attr_destroy(&attributes);
  if (rc != 0) return std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace kestrelvane::platform

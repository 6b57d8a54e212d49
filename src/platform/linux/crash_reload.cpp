/*
 * Loads the page again after the view's web process has ended, leaving at least five seconds
 * between reloads. The signal handler either calls reload() at once or arms a one-shot timer that
 * does, and last_reload_ and pending_ carry the state between them.
 */
#include "platform/linux/crash_reload.hpp"

#include <iostream>
#include <utility>

namespace kestrelvane::platform {
namespace {

// A web process that ends is replaced at most this often.
constexpr gint64 WEB_PROCESS_RELOAD_INTERVAL_US = 5 * G_USEC_PER_SEC;

}  // namespace

CrashReload::CrashReload(WebKitWebView* view, std::string page) : view_(view), page_(std::move(page)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&CrashReload::on_terminated), this);
}

void CrashReload::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<CrashReload*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                         : "it was ended";
  std::cerr << "The web view's process ended (" << why << "); reloading the page" << std::endl;
  // The reload already waiting covers this end too.
  if (self->pending_) return;
  const gint64 now = g_get_monotonic_time();
  // Zero means no reload yet, so the first is due at once.
  const gint64 due = self->last_reload_ == 0 ? now : self->last_reload_ + WEB_PROCESS_RELOAD_INTERVAL_US;
  if (due <= now) {
    self->reload();
    return;
  }
  self->pending_ = true;
  // Division drops part of a millisecond; adding one keeps the timer from firing before `due`. An
  // end 2 s after the last reload waits 3001 ms.
  g_timeout_add(static_cast<guint>((due - now) / 1000 + 1), +[](gpointer data) -> gboolean {
    auto* reload = static_cast<CrashReload*>(data);
    reload->pending_ = false;
    reload->reload();
    return G_SOURCE_REMOVE;
  }, self);
}

void CrashReload::reload() {
  last_reload_ = g_get_monotonic_time();
  webkit_web_view_load_uri(view_, page_.c_str());
}

}  // namespace kestrelvane::platform

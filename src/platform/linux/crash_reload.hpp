#pragma once
// A web process that ends leaves a blank view: the page is loaded again, but
// not more often than every few seconds, so a page that ends it at once does
// not spin.

#include <webkit2/webkit2.h>

#include <string>

namespace kestrelvane::platform {

class CrashReload {
 public:
  // Watches `view` (which must outlive this) and loads `page` into it again
  // whenever its web process ends.
  CrashReload(WebKitWebView* view, std::string page);

  CrashReload(const CrashReload&) = delete;
  CrashReload& operator=(const CrashReload&) = delete;

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  void reload();

  WebKitWebView* view_;
  std::string page_;
  gint64 last_reload_ = 0;
  bool pending_ = false;
};

}  // namespace kestrelvane::platform

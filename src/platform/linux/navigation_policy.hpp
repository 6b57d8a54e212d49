#pragma once
// What the web view may show and do: it stays on the host's own origin, opens
// no window, and is granted no permission but desktop notifications.

#include <webkit2/webkit2.h>

namespace kestrelvane::platform {

// Desktop notifications and alert tones for the host's own page. The page's
// origin starts with the notification permission granted, so a new alert
// reaches the desktop's notification service through the engine's default
// handler without a prompt; and the page may start audio without a click, so
// alarm tones sound after a restart when the operator had switched them on.
// The web view only ever shows this origin (other navigations are refused).
WebKitWebsitePolicies* page_media_policies();
void allow_page_notifications(WebKitWebContext* context);

// Holds `view` to the host's origin: its navigations, new windows and
// permission requests are decided here, notifications granted only when
// `notifications` is set.
void hold_to_page_origin(WebKitWebView* view, bool notifications);

}  // namespace kestrelvane::platform

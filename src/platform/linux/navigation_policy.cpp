#include "platform/linux/navigation_policy.hpp"

#include <string>

#include "lib/page_origin.hpp"
#include "platform/linux/download_destination.hpp"

namespace kestrelvane::platform {
namespace {

// A download counts as the page's own only while the view shows the host's
// page and the address is an object the page made.
bool is_page_download(WebKitWebView* view, const char* uri) {
  return uri && view && is_page_origin_uri(webkit_web_view_get_uri(view)) && is_page_made_download(uri, PAGE_ORIGIN);
}

// The web view stays on its own origin: other navigations are refused and
// no new window is ever opened. The one exception is a file the page made
// itself (an object URL of its own origin, or a data: address) and hands to
// the download handling: that navigation is let through only to become a
// download, never to show the file in place of the page.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_origin_uri(uri) || is_page_download(view, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The navigation was let through only while the view showed the
      // host's page; by now the view may already name the new address, so
      // the file alone decides: it is saved, never shown.
      WebKitURIRequest* request =
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(request);
      if (!uri || !is_page_made_download(uri, PAGE_ORIGIN)) return FALSE;
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Desktop notifications are the one permission the page may have.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer notifications) {
  if (GPOINTER_TO_INT(notifications) && WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) &&
      is_page_origin_uri(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

WebKitWebsitePolicies* page_media_policies() {
  return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

void allow_page_notifications(WebKitWebContext* context) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(std::string(PAGE_ORIGIN).c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

void hold_to_page_origin(WebKitWebView* view, bool notifications) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request),
                   GINT_TO_POINTER(notifications ? 1 : 0));
}

}  // namespace kestrelvane::platform

/*
 * Sinking before the engine call and releasing after it leaves a floating argument to the engine's
 * references alone, while a caller that owns one keeps exactly what it had.
 */
#include "platform/linux/page_call.hpp"

namespace kestrelvane::platform {

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments, GAsyncReadyCallback done,
                        gpointer data) {
  if (arguments) g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), arguments,
                                                 nullptr, nullptr, nullptr, done, data);
  if (arguments) g_variant_unref(arguments);
}

}  // namespace kestrelvane::platform

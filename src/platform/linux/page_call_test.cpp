/*
 * Runs a real web view to check both halves of call_page_function: the page receives the named
 * arguments, and their memory is released afterwards. The arguments are built over storage whose
 * destroy callback sets a flag, so the test can see the moment the last reference goes. One pass
 * hands them over floating, the other with a reference the test owns, and the GLib main loop is
 * turned by hand until the page has answered.
 */
#include "platform/linux/page_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrelvane::platform {
namespace {

// The first loop blocks until a callback sets the flag, and does not end if none does. The second
// works off what is still queued, so that releases pending there happen before the test looks.
void run_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

WebKitWebView* loaded_blank_view() {
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(view);
  bool loaded = false;
  const gulong handler = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                          }),
                                          &loaded);
  webkit_web_view_load_html(view, "<!doctype html><title>page</title>", "about:blank");
  run_until(loaded);
  // The handler writes to the local `loaded`, so it must be gone before this function returns.
  g_signal_handler_disconnect(view, handler);
  return view;
}

struct CallOutcome {
  bool done = false;
  std::string text;
};

TEST(PageCall, HandsTheArgumentsToThePageAndLetsGoOfThemOnceDone) {
  WebKitWebView* view = loaded_blank_view();
  for (const bool floating : {true, false}) {
    // The arguments as the host builds them, held in storage that tells when it is let go.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string("[[1,{\"event\":\"reading\"}]]"));
    g_variant_builder_add(&builder, "{sv}", "block", g_variant_new_string(""));
    GVariant* built = g_variant_ref_sink(g_variant_builder_end(&builder));
    // The variant's own buffer goes with it, so the serialised bytes are copied into storage that
    // this test controls.
    auto* storage = new std::vector<char>(static_cast<const char*>(g_variant_get_data(built)),
                                          static_cast<const char*>(g_variant_get_data(built)) + g_variant_get_size(built));
    g_variant_unref(built);
    struct Storage {
      std::vector<char>* bytes;
      bool freed = false;
    } held{storage};
    // TRUE vouches that the bytes are in normal form, which holds as they were copied from a
    // variant just built.
    GVariant* arguments = g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, storage->data(), storage->size(), TRUE,
                                                  +[](gpointer data) {
                                                    auto* held = static_cast<Storage*>(data);
                                                    delete held->bytes;
                                                    held->freed = true;
                                                  },
                                                  &held);
    if (!floating) g_variant_ref_sink(arguments);

    CallOutcome outcome;
    call_page_function(view, "return batch + '|' + block.length;", arguments,
                       +[](GObject* source, GAsyncResult* result, gpointer data) {
                         auto* outcome = static_cast<CallOutcome*>(data);
                         JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                             WEBKIT_WEB_VIEW(source), result, nullptr);
                         if (value) {
                           char* text = jsc_value_to_string(value);
                           outcome->text = text ? text : "";
                           g_free(text);
                           g_object_unref(value);
                         }
                         outcome->done = true;
                       },
                       &outcome);
    run_until(outcome.done);
    // The empty `block` arrives as a string of length 0, hence the "|0" after the batch text.
    EXPECT_EQ(outcome.text, "[[1,{\"event\":\"reading\"}]]|0");
    if (!floating) {
      // A caller's own reference stays its own.
      EXPECT_FALSE(held.freed);
      g_variant_unref(arguments);
    }
    // In the floating pass nothing but the helper and the engine held the arguments, so they must
    // be gone by now; in the other, the unref above dropped the last reference.
    EXPECT_TRUE(held.freed) << (floating ? "floating" : "owned") << " arguments were never let go";
    if (!held.freed) delete storage;  // keep the test itself from leaking
  }
  g_object_unref(view);
}

}  // namespace
}  // namespace kestrelvane::platform

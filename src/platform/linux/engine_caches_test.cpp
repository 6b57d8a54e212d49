#include "platform/linux/engine_caches.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// A one-pixel PNG.
const unsigned char PIXEL[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                               0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
                               0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                               0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                               0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

struct Site {
  std::map<std::string, int> requests;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* site = static_cast<Site*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  site->requests[path] += 1;
  GInputStream* stream;
  const char* type;
  if (path == "/picture.png") {
    stream = g_memory_input_stream_new_from_data(PIXEL, sizeof PIXEL, nullptr);
    type = "image/png";
  } else {
    static const char PAGE[] =
        "<!doctype html><title>page</title><script>"
        "const picture = new Image(); picture.onload = () => { picture.removeAttribute('src'); document.title = 'shown'; };"
        "picture.src = 'kvtest://site/picture.png';</script>";
    stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, nullptr);
    type = "text/html";
  }
  webkit_uri_scheme_request_finish(request, stream, -1, type);
  g_object_unref(stream);
}

// Serves the main loop until `done`; false when that has not come within a
// few minutes, so that a page that never gets there fails its test instead
// of holding the whole run until its time runs out.
template <class Done>
bool serve_until(const Done& done) {
  const gint64 give_up = g_get_monotonic_time() + 240 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > give_up) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5'000);
  }
  return true;
}

void load_until_shown(WebKitWebView* view, const char* uri) {
  webkit_web_view_load_uri(view, uri);
  const auto shown = [&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string(title) == "shown" && !webkit_web_view_is_loading(view);
  };
  ASSERT_TRUE(serve_until(shown)) << uri << " was not shown";
}

// A view of `context` in a window of its own, shown, as the console's page
// is: a page out of sight has its timers held. Destroying the window ends
// the view.
WebKitWebView* shown_view(WebKitWebContext* context, GtkWidget** window) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(*window), GTK_WIDGET(view));
  gtk_widget_show_all(*window);
  return view;
}

TEST(EngineCaches, APictureThePageHasLetGoOfIsNotKept) {
  Site site;
  WebKitWebContext* context = kv_new_web_context(nullptr);
  webkit_web_context_register_uri_scheme(context, "kvtest", serve, &site, nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_ref_sink(view);

  ASSERT_NO_FATAL_FAILURE(load_until_shown(view, "kvtest://site/first"));
  ASSERT_NO_FATAL_FAILURE(load_until_shown(view, "kvtest://site/second"));
  // Shown once on each page: had the engine kept it once the first page let
  // go of it, the second would have been given that copy.
  EXPECT_EQ(site.requests["/picture.png"], 2);

  g_object_unref(view);
  g_object_unref(context);
}

// A page that keeps 64 MiB of bytes through one collection, as a frame in use
// is kept, then lets go of them and goes on allocating a little, as the
// console does between frames (a ring of small objects, so that none is
// optimised away). It counts collections, not time: one canary
// at a time, unreachable from birth, is freed by any collection, young or
// full. The bytes are "collected" once all are freed, "kept" when thirty
// collections after the drop freed none of them.
const char COLLECTOR_PAGE[] = R"(<!doctype html><title>waiting</title><script>
let garbageLeft = 0, dropped = false, collectionsSinceDrop = 0;
const freed = new FinalizationRegistry((what) => {
  if (what === "garbage") {
    garbageLeft -= 1;
    if (dropped && garbageLeft === 0) document.title = "collected";
    return;
  }
  if (!dropped) { held = null; dropped = true; }
  else if ((collectionsSinceDrop += 1) >= 30 && garbageLeft > 0) document.title = "kept";
  plant();
});
function plant() { freed.register({}, "canary"); }
let held = [];
const bytes = new Uint8Array(1 << 20);
for (let i = 0; i < 64; i += 1) { const copy = bytes.slice(); held.push(copy); freed.register(copy, "garbage"); garbageLeft += 1; }
plant();
const ring = new Array(1024);
let made = 0;
setInterval(() => { for (let i = 0; i < 5000; i += 1) ring[(made += 1) % 1024] = { made }; }, 5);
</script>)";

void serve_collector_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(COLLECTOR_PAGE, sizeof COLLECTOR_PAGE - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

TEST(EngineCaches, BytesThePageLetGoOfAfterACollectionAreFreedByTheNext) {
  kv_choose_engine_collector();
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "kvtest", serve_collector_page, nullptr, nullptr);
  GtkWidget* window = nullptr;
  WebKitWebView* view = shown_view(context, &window);

  webkit_web_view_load_uri(view, "kvtest://site/collector");
  const auto verdict = [&]() -> std::string {
    const char* title = webkit_web_view_get_title(view);
    return title ? title : "";
  };
  EXPECT_TRUE(serve_until([&] { return verdict() == "collected" || verdict() == "kept"; })) << "no verdict";
  EXPECT_EQ(verdict(), "collected");

  gtk_widget_destroy(window);
  g_object_unref(context);
}

// A page that holds 192 MiB, which puts its web process past the level from
// which the console's web process gives back what it has freed, as the
// console's always is with the camera live (250-340 MiB).
const char HOLDING_PAGE[] = R"(<!doctype html><title>filling</title><script>
const held = new Uint8Array(192 << 20).fill(1);
document.title = "holding";
</script>)";

void serve_holding_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(HOLDING_PAGE, sizeof HOLDING_PAGE - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

// How many times a web process gave its freed memory back, as the preloaded
// counter logged it (one line per time, the process's name).
int web_process_trims(const std::string& log) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("WebKitWebProces", 0) == 0) count += 1;
  return count;
}

TEST(EngineCaches, AWebProcessPastItsReleaseLevelGivesBackWhatItHasFreed) {
  gchar* directory = g_dir_make_tmp("kv-trims-XXXXXX", nullptr);
  ASSERT_NE(directory, nullptr);
  const std::string log = std::string(directory) + "/trims";
  // Only the engine processes started while it is set load the counter.
  g_setenv("KV_COUNT_TRIMS_LOG", log.c_str(), TRUE);
  g_setenv("LD_PRELOAD", KV_COUNT_TRIMS_LIBRARY, TRUE);

  WebKitWebContext* context = kv_new_web_context(nullptr);
  webkit_web_context_register_uri_scheme(context, "kvtest", serve_holding_page, nullptr, nullptr);
  GtkWidget* window = nullptr;
  WebKitWebView* view = shown_view(context, &window);

  webkit_web_view_load_uri(view, "kvtest://site/holding");
  const auto holding = [&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string(title) == "holding";
  };
  const bool held = serve_until(holding);
  g_unsetenv("LD_PRELOAD");
  ASSERT_TRUE(held) << "the page did not fill what it holds";
  // The engine's handler looks at the process's memory every 30 seconds;
  // under its default levels it never acts below a gigabyte.
  EXPECT_TRUE(serve_until([&] { return web_process_trims(log) > 0; }))
      << "the web process never gave back what it had freed";

  gtk_widget_destroy(window);
  g_object_unref(context);
  g_unsetenv("KV_COUNT_TRIMS_LOG");
  g_remove(log.c_str());
  g_rmdir(directory);
  g_free(directory);
}

}  // namespace

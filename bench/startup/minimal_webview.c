// The floor of this stack: a GTK window with a WebKitGTK web view that loads
// one static page, and nothing else. Started with --automation it can be
// driven by WebDriver like the console, so both are measured the same way;
// like the console, it then ends when its session closes the view, so no
// instance outlives its run.
//
// Whatever decides what painting costs is the console's: the same painting
// environment (chosen by the same code, before the engine starts), the same
// engine caches, the same window (default size, maximised, a title bar of the same kind inside the
// window, so the web view has the same size) and the same background colour.
// Only the page and the console's own work differ.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "platform/linux/allocator_policy.h"
#include "platform/linux/engine_caches.h"
#include "platform/linux/painting_environment.h"

static WebKitWebView* view;

static WebKitWebView* create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "minimal-webview");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), NULL);
}

static void close_view(WebKitWebView* web_view, gpointer window) {
  (void)web_view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
  kv_choose_allocator_policy();
  kv_choose_painting_environment();
  kv_choose_engine_collector();
  gtk_init(NULL, NULL);
  WebKitWebContext* context = kv_new_web_context(NULL);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  const GdkRGBA background = {0x09 / 255.0, 0x0b / 255.0, 0x0d / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  kv_apply_painting_features(webkit_web_view_get_settings(view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), "floor");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,close");
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, "window, .background { background-color: #090b0d; }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (automation) g_signal_connect(view, "close", G_CALLBACK(close_view), window);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  // One line of text in light ink, which stands out on the dark background as the console's does.
  webkit_web_view_load_html(view,
                            "<!doctype html><html><head><title>floor</title></head>"
                            "<body style=\"color:#f5f7f5\"><div id=root>Hello</div></body></html>",
                            "http://localhost/");
  gtk_main();
  return 0;
}

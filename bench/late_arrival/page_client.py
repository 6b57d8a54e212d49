# A WebKitGTK page that sends a feed request with the engine's own fetch and
# aborts it after 10 s, as the console's controller client does. The page
# stays open afterwards, as the console does.
#   page_client.py     (needs a display; reads a line on stdin before sending)
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

context = WebKit2.WebContext.new_ephemeral()
context.get_website_data_manager().set_tls_errors_policy(WebKit2.TLSErrorsPolicy.IGNORE)
view = WebKit2.WebView.new_with_context(context)
window = Gtk.Window()
window.add(view)
window.show_all()

# Padded so the blackhole's first stage holds the request (see trial.py).
SEND = """
const abort = new AbortController();
setTimeout(() => abort.abort(new DOMException("The controller did not answer in time.", "TimeoutError")), 10000);
fetch("/api/v1/feeder/feed-now", {
  method: "POST",
  headers: { "Content-Type": "application/json", "Idempotency-Key": crypto.randomUUID() },
  body: JSON.stringify({ grams: 5, expectedRevision: 1, note: "x".repeat(1200) }),
  signal: abort.signal,
}).then(() => { document.title = "ANSWERED"; }, (error) => { document.title = "GAVE_UP " + error.name; });
"""
loaded = False


def on_load(_view, event):
    global loaded
    if event == WebKit2.LoadEvent.FINISHED and not loaded:
        loaded = True
        print("READY", flush=True)
        GLib.io_add_watch(sys.stdin, GLib.IO_IN, send)


def send(*_args):
    sys.stdin.readline()
    view.run_javascript(SEND, None, None, None)
    print(f"SENT {time.monotonic():.3f}", flush=True)
    return False


def on_title(view, _param):
    title = view.get_title() or ""
    if title.startswith("GAVE_UP") or title == "ANSWERED":
        print(f"{title.split()[0]} {time.monotonic():.3f}", flush=True)


view.connect("load-changed", on_load)
view.connect("notify::title", on_title)
view.load_uri("https://10.91.2.1:8443/")
Gtk.main()

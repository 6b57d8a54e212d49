#pragma once
// The web view's downloads: the engine's side of saving a file the page
// made, and telling the page how it went. Where the file goes is decided in
// download_destination.

#include <webkit2/webkit2.h>

namespace kestrelvane::platform {

// Watches every download `context` starts. Only a file that `view`'s own page
// made is saved; every other download is cancelled.
void save_page_downloads(WebKitWebContext* context, WebKitWebView* view);

}  // namespace kestrelvane::platform

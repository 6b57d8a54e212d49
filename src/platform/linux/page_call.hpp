#pragma once
// Calls a fixed function of the page with named arguments.

#include <webkit2/webkit2.h>

#include <string_view>

namespace kestrelvane::platform {

// Runs `body` (the text of a function body) in `view`'s page with the
// members of `arguments` (an a{sv} dictionary, floating or not) as its
// parameters; `done` (if any) gets the outcome, as the engine's own call.
// The engine takes a reference to the arguments without sinking a floating
// one, so passed as built they were never freed: the serialised arguments
// of every call stayed in this process for good (a batch of live readings
// ten times a second, camera chunks fifteen). The call owns them here and
// lets go of them once the engine has taken what it needs.
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments,
                        GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

}  // namespace kestrelvane::platform

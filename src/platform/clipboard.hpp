#pragma once

#include <optional>
#include <string_view>

namespace kestrelvane::platform {

// The step at which placing text on the system clipboard failed.
enum class ClipboardFailure {
  Open,      // the clipboard could not be opened (held by another program, no display)
  Clear,     // it could not be emptied
  Allocate,  // no memory for the text
  Lock,      // the memory could not be locked
  Write,     // the clipboard refused the text
};

// Makes `utf8_text` the clipboard's text, exactly as given (no line break is
// added). The text stays there after this call; the program never takes it
// back. Nothing on success. Runs on the main (UI) thread.
std::optional<ClipboardFailure> set_clipboard_text(std::string_view utf8_text);

}  // namespace kestrelvane::platform

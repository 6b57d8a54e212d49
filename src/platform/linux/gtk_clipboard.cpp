#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

namespace kestrelvane::platform {
namespace {

// The clipboard keeps its own copy of the text and serves it to whichever
// program asks, until another owner takes the clipboard.
struct OwnedText {
  std::string text;
};

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* owned = static_cast<const OwnedText*>(data);
  gtk_selection_data_set_text(selection, owned->text.data(), static_cast<gint>(owned->text.size()));
}

void release_text(GtkClipboard*, gpointer data) {
  delete static_cast<OwnedText*>(data);
}

}  // namespace

std::optional<ClipboardFailure> set_clipboard_text(std::string_view utf8_text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return ClipboardFailure::Open;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return ClipboardFailure::Open;

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* owned = new OwnedText{std::string(utf8_text)};
  // On failure GTK has not taken the data, so it is ours to release.
  const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve_text,
                                                     release_text, owned);
  gtk_target_table_free(targets, count);
  if (!taken) {
    release_text(clipboard, owned);
    return ClipboardFailure::Write;
  }
  // Lets a clipboard manager keep the text once this program has ended, as
  // the system clipboard does elsewhere.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return std::nullopt;
}

}  // namespace kestrelvane::platform

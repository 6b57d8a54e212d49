#include "platform/linux/host_downloads.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "lib/page_json.hpp"
#include "lib/page_origin.hpp"
#include "platform/linux/download_destination.hpp"

namespace kestrelvane::platform {
namespace {

// What the host knows of one download while it runs.
struct DownloadTrack {
  WebKitWebView* view;
  std::string uri;
  std::string path;
  std::string error;
};

void report_download(WebKitWebView* view, json report) {
  if (!view || !is_page_origin_uri(webkit_web_view_get_uri(view))) return;
  std::string script = "window.kestrelvaneHost && window.kestrelvaneHost.reportDownload(" + page_json_text(std::move(report)) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::filesystem::path downloads_folder() {
  const char* xdg = std::getenv("XDG_DOWNLOAD_DIR");
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = g_get_home_dir();
  auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  return choose_downloads_folder(text(xdg), text(desktop), text(home));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  const std::filesystem::path folder = downloads_folder();
  std::optional<std::filesystem::path> path;
  if (folder.empty()) {
    track->error = "No download folder is known.";
  } else if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    track->error = "The download folder " + folder.string() + " cannot be created.";
  } else {
    path = free_download_path(folder, safe_download_name(suggested ? suggested : ""),
                              [](const std::filesystem::path& candidate) {
                                std::error_code error;
                                // A dangling link counts as taken: the engine would write through it.
                                return std::filesystem::symlink_status(candidate, error).type() !=
                                       std::filesystem::file_type::not_found;
                              });
    if (!path) track->error = "Every file name for this download is taken in " + folder.string() + ".";
  }
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  char* destination = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (!destination) {
    track->error = "The download's file name cannot be used.";
    webkit_download_cancel(download);
    return TRUE;
  }
  track->path = path->string();
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

void on_created_destination(WebKitDownload*, gchar* destination, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  if (!destination) return;
  char* path = g_str_has_prefix(destination, "file:") ? g_filename_from_uri(destination, nullptr, nullptr)
                                                       : g_strdup(destination);
  if (path) track->path = path;
  g_free(path);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  if (track->error.empty()) track->error = error && error->message ? error->message : "The download failed.";
}

// Emitted last, after a failure too.
void on_finished(WebKitDownload*, gpointer data) {
  auto* track = static_cast<DownloadTrack*>(data);
  json report = track->error.empty()
                    ? json{{"uri", track->uri}, {"status", "saved"}, {"path", track->path}}
                    : json{{"uri", track->uri}, {"status", "failed"}, {"error", track->error}};
  report_download(track->view, std::move(report));
}

// Every download the engine starts passes here. Only a file the host's own
// page made is saved: to the user's download folder, under a safe name,
// next to (never over) a file of the same name.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* host_view = static_cast<WebKitWebView*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  // Only the host's view can reach such an address: its navigations to one
  // are let through only while it shows the host's page.
  if (view != host_view || !uri || !is_page_made_download(uri, PAGE_ORIGIN)) {
    webkit_download_cancel(download);
    // Said to the page too, so that nobody waits for a file that never comes.
    if (view == host_view) {
      report_download(host_view, json{{"uri", uri ? uri : ""},
                                      {"status", "failed"},
                                      {"error", "Only files the console made itself are saved."}});
    }
    return;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  auto* track = new DownloadTrack{host_view, uri, {}, {}};
  g_object_set_data_full(G_OBJECT(download), "kestrelvane-download", track,
                         [](gpointer p) { delete static_cast<DownloadTrack*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), track);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), track);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), track);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), track);
}

}  // namespace

void save_page_downloads(WebKitWebContext* context, WebKitWebView* view) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), view);
}

}  // namespace kestrelvane::platform

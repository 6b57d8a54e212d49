#pragma once
// The page's command bridge: the script the host injects into its own pages,
// and the calls that script posts. A call is checked (the page's origin and
// the bridge's token), stamped with the page load that made it, answered by
// the host itself when it asks the host (a page number, the notification
// permission, the deliveries probe) and otherwise handed to the dispatcher;
// its answer goes back to the page on the main thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/command_dispatcher.hpp"
#include "lib/page_answer.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/page_channels.hpp"

namespace kestrelvane::platform {

// A fresh token for a bridge: 128 random bits as lowercase hex.
std::string make_bridge_token();

class CommandBridge {
 public:
  struct Options {
    // The page may show desktop notifications: the notification query answers "granted".
    bool notifications = false;
    // A test build: the deliveries probe is answered, and the page's clock
    // can be set ahead or back (top_page_scripts).
    bool automation = false;
  };
  // The address of the view's top page now, or nullptr; main thread.
  using ShownUri = std::function<const char*()>;
  // Keeps an answer's parked blocks for page load `page` to fetch; main thread.
  using ParkBlocks = std::function<void(std::uint64_t page, std::vector<ParkedBlock> blocks)>;
  // Hands the page the answer to one call; main thread. The text is zeroed
  // once this returns, so whoever needs it after takes a copy.
  using Reply = std::function<void(const std::string& answer)>;

  // `shown_page` is the page load the view shows now. `token` is a random
  // text for the life of the bridge (make_bridge_token), known only to the
  // bridge script in the top frame of the host's own pages: a call without
  // it comes from some other frame and is refused.
  CommandBridge(CommandDispatcher& dispatcher, MainThreadQueue& main_queue, PageChannels& channels,
                const std::atomic<std::uint64_t>& shown_page, ShownUri shown_uri, ParkBlocks park, std::string token,
                Options options);

  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Injects the top page's scripts (top_page_scripts), the bridge's with the
  // token, into the top frame of the host's own pages in `content`, and
  // takes the calls the bridge posts.
  void attach(WebKitUserContentManager* content);

  // One call of page load `page`: `text` is the engine's copy of the call's
  // text (g_malloc'ed, or nullptr when the page posted no text), taken over:
  // zeroed and freed here. `reply` is called exactly once, on the main
  // thread, whether the call is refused, answered by the host or run.
  void take_call(char* text, std::uint64_t page, Reply reply);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  Responder responder_for(std::uint64_t page, Reply reply);
  void handle(char* text, std::uint64_t page, const Responder& responder);

  CommandDispatcher& dispatcher_;
  MainThreadQueue& main_queue_;
  PageChannels& channels_;
  const std::atomic<std::uint64_t>& shown_page_;
  ShownUri shown_uri_;
  ParkBlocks park_;
  Options options_;
  const std::string token_;
  std::uint64_t page_numbers_ = 0;  // main thread only
};

// The scripts injected at document start into the top frame of the host's
// own pages, in the order they run, all before the page's own: in a test
// build first the page clock that a test may set ahead or back
// (automation_clock.js), then the bridge, given `token`. The product injects
// the bridge alone.
std::vector<std::string> top_page_scripts(const std::string& token, const CommandBridge::Options& options);

}  // namespace kestrelvane::platform

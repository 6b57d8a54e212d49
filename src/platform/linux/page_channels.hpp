#pragma once
// The page's channels: messages from any thread, handed to the page in
// batches on the main thread, and the batches the page has yet to answer for.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command_dispatcher.hpp"
#include "lib/parked_bytes_store.hpp"
#include "platform/linux/main_thread.hpp"

namespace kestrelvane::platform {

class PageChannels {
 public:
  // `parked` and `shown_page` (the page load the view shows now) are the
  // host's, kept on the main thread.
  PageChannels(MainThreadQueue& main_queue, ParkedBytesStore& parked, const std::atomic<std::uint64_t>& shown_page);

  PageChannels(const PageChannels&) = delete;
  PageChannels& operator=(const PageChannels&) = delete;

  // The view the messages go to; until it is set, none is delivered.
  void attach(WebKitWebView* view);

  // The channel of the page's handle, or nullptr when the handle is none.
  // The channel belongs to the page load that made the call (stamped when
  // the call arrived), so it never delivers into a later page.
  EventChannelPtr resolve(const json& handle, std::uint64_t page);

  // Sends `message` on channel `channel` of page load `page`; any thread.
  // `taken` (if any) runs once the call that carries the message has
  // settled, that is once the page's listener has run, or at once when the
  // page it was meant for is gone: the senders' count of what is in flight
  // to the page rests on it.
  void deliver(std::uint64_t channel, std::uint64_t page, json message, std::function<void()> taken = {});

  // The engine does not answer for a batch that a page still had under way
  // when a new page replaced it (or only once it has collected the old
  // page's objects): its acknowledgements would hold the windows of its
  // streams and sockets. They are settled as the new page commits.
  void settle_pages_before(std::uint64_t page);

  // The batches the page has not answered for and the acknowledgements they
  // carry, as {"deliveries", "acknowledgements"}.
  json in_flight() const;

 private:
  // Messages sent but not yet handed to the page, for one page load.
  struct PageBatch {
    std::uint64_t page;
    std::string messages;  // the messages' [channel, message(, start in block)] texts, comma-separated
    std::vector<std::function<void()>> taken;  // called once the page has run them
    ByteVector block;  // the bytes of the messages, which name their slices of it
  };
  // One batch handed to the page: the page load it went to, its block's
  // ticket (if parked) and who waits for its messages to be taken.
  struct Delivery {
    std::uint64_t page;
    std::string ticket;
    std::vector<std::function<void()>> taken;
  };

  void flush_outbox();
  static void on_delivered(GObject* view, GAsyncResult* result, gpointer number);
  void settle(Delivery& delivery);

  MainThreadQueue& main_queue_;
  ParkedBytesStore& parked_;
  const std::atomic<std::uint64_t>& shown_page_;
  WebKitWebView* view_ = nullptr;

  std::mutex outbox_mutex_;
  std::deque<PageBatch> outbox_;  // channel messages not yet handed to the page
  bool outbox_scheduled_ = false;

  std::map<std::uint64_t, Delivery> deliveries_;  // batches the page has not answered for; main thread only
  std::uint64_t delivery_numbers_ = 0;             // main thread only
};

}  // namespace kestrelvane::platform

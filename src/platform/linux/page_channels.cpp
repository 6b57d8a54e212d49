#include "platform/linux/page_channels.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/base64.hpp"
#include "lib/message_block.hpp"
#include "lib/page_json.hpp"
#include "platform/linux/page_call.hpp"

namespace kestrelvane::platform {
namespace {

// The view's own data: the engine's answers name only the view.
constexpr const char* CHANNELS_DATA_KEY = "kestrelvane-page-channels";

// A channel the page created for one call. Messages are delivered on the
// main thread in send order, and only to the page load that created the
// channel: a reloaded page never receives an older page's messages.
class PageChannel final : public EventChannel {
 public:
  PageChannel(PageChannels* channels, std::uint64_t id, std::uint64_t page)
      : channels_(channels), id_(id), page_(page) {}
  void send(json message) override { channels_->deliver(id_, page_, std::move(message)); }
  void send_tracked(json message, std::function<void()> taken) override {
    channels_->deliver(id_, page_, std::move(message), std::move(taken));
  }

 private:
  PageChannels* channels_;
  std::uint64_t id_;
  std::uint64_t page_;
};

}  // namespace

PageChannels::PageChannels(MainThreadQueue& main_queue, ParkedBytesStore& parked,
                           const std::atomic<std::uint64_t>& shown_page)
    : main_queue_(main_queue), parked_(parked), shown_page_(shown_page) {}

void PageChannels::attach(WebKitWebView* view) {
  view_ = view;
  g_object_set_data(G_OBJECT(view), CHANNELS_DATA_KEY, this);
}

EventChannelPtr PageChannels::resolve(const json& handle, std::uint64_t page) {
  if (!handle.is_object()) return nullptr;
  auto id = handle.find("__kvChannel");
  if (id == handle.end() || !id->is_number_unsigned() || handle.size() != 1) return nullptr;
  return std::make_shared<PageChannel>(this, id->get<std::uint64_t>(), page);
}

// Messages are handed to the page in batches: every message sent before
// the main thread gets to them goes to the page at once, in send order. A
// stream of small chunks then costs one trip into the web process per turn
// of the main loop rather than one per chunk. Each message is delivered on
// its own, so a listener that throws costs only its own message.
//
// Every batch is the argument of one fixed function. The engine keeps
// something of every distinct script text it runs, so a script made of the
// messages kept the web process tens of MiB larger, growing for minutes.
// The messages' bytes (camera chunks, megabytes a second) are not in the
// argument: through it, Base64 text of that rate grew this process instead.
// They are parked as one block per batch, which the page fetches once from
// the host's scheme as bytes, and each message names its slices of it. The
// function settles once the block is in the page and the batch delivered.
void PageChannels::deliver(std::uint64_t channel, std::uint64_t page, json message, std::function<void()> taken) {
  // The text is made on the sending thread; the main thread only hands it over.
  ByteVector bytes;
  const bool carries_bytes = take_page_bytes(message, bytes) > 0;
  std::string entry = "[" + std::to_string(channel) + "," + page_json_text(std::move(message));
  bool schedule = false;
  {
    std::lock_guard lock(outbox_mutex_);
    if (outbox_.empty() || outbox_.back().page != page) outbox_.push_back({page, {}, {}, {}});
    PageBatch& item = outbox_.back();
    if (!item.messages.empty()) item.messages += ',';
    item.messages += entry;
    // A message with bytes names where its own bytes start in the batch's block.
    if (carries_bytes) {
      item.messages += "," + std::to_string(item.block.size());
      append_page_bytes(item.block, std::move(bytes));
    }
    item.messages += ']';
    if (taken) item.taken.push_back(std::move(taken));
    schedule = !outbox_scheduled_;
    outbox_scheduled_ = true;
  }
  if (schedule) main_queue_.post([this] { flush_outbox(); });
}

void PageChannels::flush_outbox() {
  static constexpr std::string_view DELIVER_BATCH = "return window.kestrelvaneHost.deliverBatch(batch, block, blockText);";
  std::deque<PageBatch> batches;
  {
    std::lock_guard lock(outbox_mutex_);
    batches.swap(outbox_);
    outbox_scheduled_ = false;
  }
  for (PageBatch& item : batches) {
    if (item.page != shown_page_.load() || !view_) {
      for (auto& taken : item.taken) taken();
      continue;
    }
    Delivery delivery{item.page, {}, std::move(item.taken)};
    // Parked only here, on the main thread that keeps the store, under its
    // batch rule (settle drops the block); when no ticket can be made, the
    // block goes as Base64 text in the argument.
    std::string block_text;
    if (!item.block.empty()) {
      if (std::optional<std::string> ticket = parked_bytes_ticket()) {
        delivery.ticket = std::move(*ticket);
        parked_.park(delivery.ticket, item.page, std::move(item.block));
      } else {
        block_text = base64_text({reinterpret_cast<const char*>(item.block.data()), item.block.size()});
      }
    }
    const std::string batch = "[" + item.messages + "]";
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "block", g_variant_new_string(delivery.ticket.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "blockText", g_variant_new_string(block_text.c_str()));
    // The argument holds the engine's copy; this one is the block's bytes.
    secure_wipe(block_text);
    // A batch with nothing parked that nobody waits for needs no answer.
    if (delivery.ticket.empty() && delivery.taken.empty()) {
      call_page_function(view_, DELIVER_BATCH, g_variant_builder_end(&arguments));
      continue;
    }
    // The engine's answer names the delivery by number only: it may come
    // after the delivery was settled for a new page, or never.
    const std::uint64_t number = ++delivery_numbers_;
    deliveries_.emplace(number, std::move(delivery));
    call_page_function(view_, DELIVER_BATCH, g_variant_builder_end(&arguments), &PageChannels::on_delivered,
                       GSIZE_TO_POINTER(number));
  }
}

// The page has run a batch of channel messages (or failed to, a crashed
// page included).
void PageChannels::on_delivered(GObject* view, GAsyncResult* result, gpointer number) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  auto* self = static_cast<PageChannels*>(g_object_get_data(view, CHANNELS_DATA_KEY));
  if (!self) return;
  auto found = self->deliveries_.find(GPOINTER_TO_SIZE(number));
  if (found == self->deliveries_.end()) return;  // settled when its page went
  Delivery delivery = std::move(found->second);
  self->deliveries_.erase(found);
  self->settle(delivery);
}

// Whatever of a batch's block the page did not fetch is dropped (the parked
// store's batch rule), and whoever waits for its messages to be taken may go on.
void PageChannels::settle(Delivery& delivery) {
  if (!delivery.ticket.empty()) parked_.drop(delivery.ticket);
  for (auto& taken : delivery.taken) guarded("A delivery acknowledgement", taken);
}

void PageChannels::settle_pages_before(std::uint64_t page) {
  std::vector<Delivery> gone;
  for (auto it = deliveries_.begin(); it != deliveries_.end();) {
    if (it->second.page < page) {
      gone.push_back(std::move(it->second));
      it = deliveries_.erase(it);
    } else {
      ++it;
    }
  }
  for (Delivery& delivery : gone) settle(delivery);
}

json PageChannels::in_flight() const {
  std::size_t acknowledgements = 0;
  for (const auto& [number, delivery] : deliveries_) acknowledgements += delivery.taken.size();
  return json{{"deliveries", deliveries_.size()}, {"acknowledgements", acknowledgements}};
}

}  // namespace kestrelvane::platform

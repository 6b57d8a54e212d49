#include "local_tls/transport_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelvane::local_tls {

namespace asio = boost::asio;

std::pair<OneShotSender, OneShotReceiver> make_one_shot(const asio::any_io_executor& executor) {
  auto channel = std::make_shared<SignalChannel>(executor, 1);
  return {OneShotSender(channel), OneShotReceiver(channel)};
}

OneShotSender& OneShotSender::operator=(OneShotSender&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

OneShotSender::~OneShotSender() {
  if (channel_) channel_->close();
}

void OneShotSender::send() {
  if (channel_) channel_->try_send(boost::system::error_code{});
}

OneShotReceiver::~OneShotReceiver() {
  if (channel_) channel_->close();
}

void OneShotReceiver::cancel() {
  if (channel_) channel_->close();
}

asio::awaitable<void> OneShotReceiver::wait() {
  // A value and a closed channel both mean the signal fired.
  co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
}

void OutgoingQueue::end_receiving() {
  std::lock_guard lock(mutex);
  receiver_gone = true;
  // Cancelling releases the senders that wait for room; closing refuses the rest.
  channel.cancel();
  channel.close();
}

asio::awaitable<bool> TextQueueSender::send(std::string message) {
  // The send is started under the queue's lock, so it either sees the receiver
  // gone or is waiting in the channel when `end_receiving` cancels it.
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, &message](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        std::lock_guard lock(queue_->mutex);
        if (queue_->receiver_gone) {
          asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(false); });
          return;
        }
        queue_->channel.async_send(
            boost::system::error_code{}, std::move(message),
            asio::bind_executor(executor, [handler = std::move(handler)](boost::system::error_code ec) mutable {
              std::move(handler)(!ec);
            }));
      },
      asio::use_awaitable);
}

namespace {

// The signal that ends an entry's stream or socket.
OneShotSender& end_signal(StreamEntry& entry) { return entry.stop; }
OneShotSender& end_signal(SocketEntry& entry) { return entry.close; }

}  // namespace

template <class Entry>
void LocalTransportState::insert(Table<Entry>& table, std::uint64_t id, Entry entry) {
  std::lock_guard lock(table.mutex);
  // Read under the lock: either the sweep of `end_pages_before` sees this
  // entry, or this insert sees the page it ended.
  if (entry.page != 0 && entry.page < first_live_page_.load()) {
    end_signal(entry).send();
    return;
  }
  table.entries.insert_or_assign(id, std::move(entry));
}

template <class Entry>
bool LocalTransportState::remove(Table<Entry>& table, std::uint64_t id) {
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(id);
  if (found == table.entries.end()) return false;
  end_signal(found->second).send();
  table.entries.erase(found);
  return true;
}

template <class Entry>
void LocalTransportState::end_before(Table<Entry>& table, std::uint64_t page) {
  std::lock_guard lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->second.page != 0 && it->second.page < page) {
      end_signal(it->second).send();
      it = table.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void LocalTransportState::insert_stream(std::uint64_t id, StreamEntry entry) { insert(streams_, id, std::move(entry)); }

bool LocalTransportState::remove_stream(std::uint64_t id) { return remove(streams_, id); }

void LocalTransportState::insert_socket(std::uint64_t id, SocketEntry entry) { insert(sockets_, id, std::move(entry)); }

bool LocalTransportState::remove_socket(std::uint64_t id) { return remove(sockets_, id); }

std::shared_ptr<TextQueueSender> LocalTransportState::socket_queue(std::uint64_t id) {
  std::lock_guard lock(sockets_.mutex);
  auto found = sockets_.entries.find(id);
  return found == sockets_.entries.end() ? nullptr : found->second.outgoing;
}

void LocalTransportState::end_pages_before(std::uint64_t page) {
  // Raised first, so that an insert that comes after a table's sweep refuses
  // its entry; never lowered by a late call.
  std::uint64_t seen = first_live_page_.load();
  while (seen < page && !first_live_page_.compare_exchange_weak(seen, page)) {
  }
  end_before(streams_, page);
  end_before(sockets_, page);
}

}  // namespace kestrelvane::local_tls

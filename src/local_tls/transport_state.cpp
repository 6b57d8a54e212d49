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

void LocalTransportState::insert_stream(std::uint64_t id, StreamEntry entry) {
  std::lock_guard lock(streams_mutex_);
  // Read under the lock: either the sweep of `end_pages_before` sees this
  // entry, or this insert sees the page it ended.
  if (entry.page != 0 && entry.page < first_live_page_.load()) {
    entry.stop.send();
    return;
  }
  streams_.insert_or_assign(id, std::move(entry));
}

bool LocalTransportState::remove_stream(std::uint64_t id) {
  std::lock_guard lock(streams_mutex_);
  auto found = streams_.find(id);
  if (found == streams_.end()) return false;
  found->second.stop.send();
  streams_.erase(found);
  return true;
}

void LocalTransportState::insert_socket(std::uint64_t id, SocketEntry entry) {
  std::lock_guard lock(sockets_mutex_);
  if (entry.page != 0 && entry.page < first_live_page_.load()) {
    entry.close.send();
    return;
  }
  sockets_.insert_or_assign(id, std::move(entry));
}

bool LocalTransportState::remove_socket(std::uint64_t id) {
  std::lock_guard lock(sockets_mutex_);
  auto found = sockets_.find(id);
  if (found == sockets_.end()) return false;
  found->second.close.send();
  sockets_.erase(found);
  return true;
}

std::shared_ptr<TextQueueSender> LocalTransportState::socket_queue(std::uint64_t id) {
  std::lock_guard lock(sockets_mutex_);
  auto found = sockets_.find(id);
  return found == sockets_.end() ? nullptr : found->second.outgoing;
}

void LocalTransportState::end_pages_before(std::uint64_t page) {
  // Raised first, so that an insert that comes after a table's sweep refuses
  // its entry; never lowered by a late call.
  std::uint64_t seen = first_live_page_.load();
  while (seen < page && !first_live_page_.compare_exchange_weak(seen, page)) {
  }
  {
    std::lock_guard lock(streams_mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (it->second.page != 0 && it->second.page < page) {
        it->second.stop.send();
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::lock_guard lock(sockets_mutex_);
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    if (it->second.page != 0 && it->second.page < page) {
      it->second.close.send();
      it = sockets_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t LocalTransportState::stream_count() {
  std::lock_guard lock(streams_mutex_);
  return streams_.size();
}

std::size_t LocalTransportState::socket_count() {
  std::lock_guard lock(sockets_mutex_);
  return sockets_.size();
}

}  // namespace kestrelvane::local_tls

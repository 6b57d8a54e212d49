#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "local_tls/running_requests.hpp"

namespace kestrelvane::local_tls {

// A one-shot signal without payload. The receiver wakes when the sender sends
// or when the sender is dropped.
class OneShotSender;
class OneShotReceiver;
std::pair<OneShotSender, OneShotReceiver> make_one_shot(const boost::asio::any_io_executor& executor);

using SignalChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<SignalChannel> channel) : channel_(std::move(channel)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept;
  ~OneShotSender();
  // Wakes the receiver; a receiver that is gone is ignored.
  void send();

 private:
  std::shared_ptr<SignalChannel> channel_;
};

class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<SignalChannel> channel) : channel_(std::move(channel)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver();
  // Completes once the signal was sent or its sender dropped.
  boost::asio::awaitable<void> wait();
  // Ends a pending wait at once, as if the signal had fired.
  void cancel();

 private:
  std::shared_ptr<SignalChannel> channel_;
};

// The bounded queue of a socket's outgoing texts.
inline constexpr std::size_t OUTGOING_QUEUE_CAPACITY = 64;
using TextChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

struct OutgoingQueue {
  OutgoingQueue(const boost::asio::any_io_executor& executor) : channel(executor, OUTGOING_QUEUE_CAPACITY) {}

  // The receiving side is gone: every waiting and later send fails.
  void end_receiving();

  std::mutex mutex;  // orders sends against `end_receiving`
  bool receiver_gone = false;
  TextChannel channel;
};

// One sending end of an outgoing queue. Copies of the pointer share the end;
// the queue closes when the last sending end is gone.
class TextQueueSender {
 public:
  explicit TextQueueSender(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}
  TextQueueSender(const TextQueueSender&) = delete;
  TextQueueSender& operator=(const TextQueueSender&) = delete;
  ~TextQueueSender() { queue_->channel.close(); }
  // Waits for room while the queue is full; false when the receiving side is gone.
  boost::asio::awaitable<bool> send(std::string message);

 private:
  std::shared_ptr<OutgoingQueue> queue_;
};

struct StreamEntry {
  OneShotSender stop;
  std::uint64_t page = 0;  // the page load that started the stream
};

struct SocketEntry {
  std::shared_ptr<TextQueueSender> outgoing;
  OneShotSender close;
  std::uint64_t page = 0;  // the page load that opened the socket
};

// The managed state of the transport: one id counter for streams and sockets,
// the control ends of the open streams and sockets by id, and the keys of the
// plain requests under way. An entry stays until its stop or close command
// removes it.
//
// The tables' critical sections are a single hash-map operation and never
// suspend, so a plain mutex never holds a runtime thread for longer than that.
class LocalTransportState {
 public:
  // The last id handed out; the first id of a process is 1.
  std::atomic<std::uint64_t> next_id{0};

  std::uint64_t take_id() { return next_id.fetch_add(1) + 1; }

  // The plain requests still under way, by idempotency key, whichever page
  // sent them: unlike streams and sockets, a reload ends none of them.
  RunningRequests running_requests;

  // Registers the entry, unless its page has already been ended: then its
  // signal is sent at once and nothing is kept.
  void insert_stream(std::uint64_t id, StreamEntry entry);
  // Removes the entry and sends its stop signal; false when the id has none.
  bool remove_stream(std::uint64_t id);

  void insert_socket(std::uint64_t id, SocketEntry entry);
  // Removes the entry, sends its close signal and drops its queue end; false when the id has none.
  bool remove_socket(std::uint64_t id);
  // A new sending end of the socket's queue, or nullptr when the id has no entry.
  std::shared_ptr<TextQueueSender> socket_queue(std::uint64_t id);

  // A new page load `page` has replaced every older one: stops the streams
  // and closes the sockets that older loads started, which no page can reach
  // any more, and from now on refuses to register one of theirs (a start or
  // connect still under way when the page went) by stopping it at once.
  // Pages are numbered upwards; 0 stands for "no page" and is never ended.
  void end_pages_before(std::uint64_t page);

 private:
  // The open streams or the open sockets, by id.
  template <class Entry>
  struct Table {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Entry> entries;
  };
  // What insert_stream and insert_socket, remove_stream and remove_socket
  // do, and what end_pages_before does to each table.
  template <class Entry>
  void insert(Table<Entry>& table, std::uint64_t id, Entry entry);
  template <class Entry>
  static bool remove(Table<Entry>& table, std::uint64_t id);
  template <class Entry>
  static void end_before(Table<Entry>& table, std::uint64_t page);

  Table<StreamEntry> streams_;
  Table<SocketEntry> sockets_;
  // The oldest page load whose streams and sockets may still run.
  std::atomic<std::uint64_t> first_live_page_{0};
};

}  // namespace kestrelvane::local_tls

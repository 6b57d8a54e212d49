/*
 * Limits how far a pump runs ahead of the page by counting bytes sent but not yet acknowledged.
 * send adds to the count, and the page's acknowledgement is posted back to the strand, where taken
 * subtracts and wakes the waiter. Waiting is a sleep on a timer without a deadline that taken or
 * close cancels, so the wait loops check their condition again after each wake-up.
 */
#include "local_tls/page_window.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelvane::local_tls {

namespace asio = boost::asio;

namespace {
std::atomic<std::size_t> WINDOWS_ALIVE{0};
}

PageWindow::PageWindow(asio::any_io_executor strand, std::size_t limit)
    : strand_(strand), limit_(limit), room_(strand, asio::steady_timer::time_point::max()) {
  WINDOWS_ALIVE.fetch_add(1, std::memory_order_relaxed);
}

PageWindow::~PageWindow() { WINDOWS_ALIVE.fetch_sub(1, std::memory_order_relaxed); }

std::size_t PageWindow::alive() { return WINDOWS_ALIVE.load(std::memory_order_relaxed); }

void PageWindow::send(EventChannel& channel, json message, std::size_t bytes) {
  in_flight_ += bytes;
  try {
    // The page's acknowledgement comes on the host's thread; the count is the strand's.
    channel.send_tracked(std::move(message), [self = shared_from_this(), bytes] {
      asio::post(self->strand_, [self, bytes] { self->taken(bytes); });
    });
  } catch (...) {
    // A page that is gone takes nothing more; nothing of it is in flight.
    taken(bytes);
  }
}

void PageWindow::taken(std::size_t bytes) {
  in_flight_ -= std::min(bytes, in_flight_);
  if (in_flight_ < limit_) room_.cancel();
}

asio::awaitable<void> PageWindow::wait_for_room() {
  while (!closed_ && in_flight_ >= limit_) {
    room_.expires_at(asio::steady_timer::time_point::max());
    co_await room_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> PageWindow::wait_until_taken() {
  // taken wakes this wait as soon as the count is below the limit, so bytes may remain; the loop
  // then sleeps again until none do.
  while (!closed_ && in_flight_ > 0) {
    room_.expires_at(asio::steady_timer::time_point::max());
    co_await room_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void PageWindow::close() {
  closed_ = true;
  room_.cancel();
}

}  // namespace kestrelvane::local_tls

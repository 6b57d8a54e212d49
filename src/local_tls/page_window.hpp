#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lib/command_dispatcher.hpp"

namespace kestrelvane::local_tls {

// The most a stream or socket hands to the page before the page has taken it.
// Far more than a camera frame's share of a display refresh, and a small part
// of what an unread backlog of a fast controller would otherwise grow to.
inline constexpr std::size_t PAGE_WINDOW_BYTES = 1024 * 1024;

// The most of one text a socket hands to the page in one message. A larger
// text goes in parts, each taken before the next is sent: the page then runs
// one short script per part instead of one that holds its thread for the
// whole text.
inline constexpr std::size_t PAGE_PART_BYTES = PAGE_WINDOW_BYTES;

// The bytes a pump has sent on its channel that the page has not yet taken.
// A pump that finds the window full reads nothing more from the controller
// until the page has caught up: the controller's connection then fills and
// slows it to the page's pace, instead of the host queueing without end.
//
// Every member but the page's acknowledgement runs on the pump's strand.
class PageWindow : public std::enable_shared_from_this<PageWindow> {
 public:
  PageWindow(boost::asio::any_io_executor strand, std::size_t limit = PAGE_WINDOW_BYTES);
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // How many windows exist in the process: every one belongs to a pump, or
  // to an acknowledgement the page has still to give. Test builds read it.
  static std::size_t alive();

  // Sends `message` on `channel`, counting `bytes` against the window until
  // the page has taken it. A failed send counts as taken.
  void send(EventChannel& channel, json message, std::size_t bytes);
  // Completes once the window has room, or at once after `close`.
  boost::asio::awaitable<void> wait_for_room();
  // Completes once the page has taken everything sent, or at once after `close`.
  boost::asio::awaitable<void> wait_until_taken();
  // The pump is ending: a wait for room ends now, and every later one at once.
  void close();

  std::size_t in_flight() const { return in_flight_; }

 private:
  void taken(std::size_t bytes);

  boost::asio::any_io_executor strand_;
  std::size_t limit_;
  std::size_t in_flight_ = 0;
  bool closed_ = false;
  boost::asio::steady_timer room_;
};

}  // namespace kestrelvane::local_tls

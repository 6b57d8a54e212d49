#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace kestrelvane {

// A thread that runs the calls given to it one after another, in the order
// they were given. Commands that may block (a keyring, a system service)
// run here rather than on the window's thread.
class SerialWorker {
 public:
  SerialWorker() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  // Lets the calls already queued finish, then ends the thread.
  ~SerialWorker() {
    guard_.reset();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace kestrelvane

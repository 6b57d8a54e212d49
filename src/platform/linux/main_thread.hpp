#pragma once
// The GTK main thread: work handed to it from the runtime's threads, and the
// guard that keeps exceptions out of the window system's C frames.

#include <glib.h>

#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>

namespace kestrelvane::platform {

// Reports whatever escapes a callback of the window system, which must not
// unwind through its C frames.
template <class Fn>
void guarded(const char* where, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& error) {
    std::cerr << where << " failed: " << error.what() << std::endl;
  } catch (...) {
    std::cerr << where << " failed" << std::endl;
  }
}

// Work for the main (GTK) thread, run in the order it was posted: command
// answers and channel messages from the runtime's threads travel through here.
class MainThreadQueue {
 public:
  void post(std::function<void()> work);

 private:
  static gboolean drain(gpointer data);

  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
};

}  // namespace kestrelvane::platform

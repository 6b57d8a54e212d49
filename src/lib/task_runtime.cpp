#include "task_runtime.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

namespace kestrelvane {
namespace {

// Commands answer their own failures; anything that still escapes a handler
// is reported and the loop goes on serving the other tasks on it.
void run_loop(boost::asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& error) {
      std::cerr << "A task failed unexpectedly: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "A task failed unexpectedly" << std::endl;
    }
  }
}

}  // namespace

TaskRuntime::TaskRuntime(unsigned threads) {
  const unsigned count = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.push_back(boost::asio::make_work_guard(*loops_.back()));
  }
  for (auto& loop : loops_) threads_.emplace_back([context = loop.get()] { run_loop(*context); });
}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::stop() {
  guards_.clear();
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

boost::asio::any_io_executor TaskRuntime::next_executor() {
  return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->get_executor();
}

}  // namespace kestrelvane

#include "task_runtime.hpp"

#include <algorithm>

namespace kestrelvane {

TaskRuntime::TaskRuntime(unsigned threads) {
  const unsigned count = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.push_back(boost::asio::make_work_guard(*loops_.back()));
  }
  for (auto& loop : loops_) threads_.emplace_back([context = loop.get()] { context->run(); });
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

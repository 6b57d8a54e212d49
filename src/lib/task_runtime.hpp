#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrelvane {

// The host's multi-threaded task runtime: one event loop per processor, each
// run by a thread of its own. A task is handed one loop and stays on it, so
// the steps of one connection never hop between threads; waking another
// thread for every step costs more than the step itself.
class TaskRuntime {
 public:
  // `threads` 0 means one per processor.
  explicit TaskRuntime(unsigned threads = 0);
  ~TaskRuntime();

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Stops every loop and waits for its thread; the loops themselves live on
  // until the runtime is destroyed, so objects bound to them can still go.
  void stop();

  // The next loop, in turn.
  boost::asio::any_io_executor next_executor();
  std::size_t size() const { return loops_.size(); }

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace kestrelvane

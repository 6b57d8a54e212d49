/*
 * Gathers posted tasks under a mutex and runs them in batches from a GLib idle source.
 */
#include "platform/linux/main_thread.hpp"

namespace kestrelvane::platform {

void MainThreadQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(work));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, this, nullptr);
  }
}

gboolean MainThreadQueue::drain(gpointer data) {
  auto* self = static_cast<MainThreadQueue*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    // Taking the batch out lets tasks run without the lock, so a task may itself post; that
    // schedules another drain.
    batch.swap(self->items_);
    self->scheduled_ = false;
  }
  for (auto& work : batch) guarded("A main-thread task", work);
  return G_SOURCE_REMOVE;
}

}  // namespace kestrelvane::platform

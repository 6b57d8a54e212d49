/*
 * A map answers each key's first time, while a queue of the same keys, changed under the same
 * lock, decides which one is forgotten.
 */
#include "lib/first_noted.hpp"

namespace kestrelvane {

FirstNoted::FirstNoted(std::size_t capacity) : capacity_(capacity) {}

std::uint64_t FirstNoted::note(const std::string& key, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  auto [found, added] = noted_.try_emplace(key, now);
  if (!added) return found->second;
  order_.push_back(key);
  if (order_.size() > capacity_) {
    // Erased before the pop, which destroys the key being read here.
    noted_.erase(order_.front());
    order_.pop_front();
  }
  return now;
}

std::size_t FirstNoted::size() const {
  std::lock_guard lock(mutex_);
  return noted_.size();
}

}  // namespace kestrelvane

/*
 * Counts the requests in progress by idempotency key. `hold` raises the counts and hands back an
 * object that lowers them once when it goes; `running` only looks. Registry and holds share the
 * counts and their mutex through a shared pointer, so either may go first.
 */
#include "local_tls/running_requests.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "lib/text_rules.hpp"
#include "local_tls/records.hpp"

namespace kestrelvane::local_tls {

// A critical section is one lookup in the map: a plain mutex never holds a
// runtime thread or the main thread for longer than that.
struct RunningRequests::Counts {
  std::mutex mutex;
  // An entry exists only while its count is above zero, which is why `running` need only look for
  // the key.
  std::unordered_map<std::string, std::size_t> by_key;
};

namespace {

constexpr std::string_view IDEMPOTENCY_KEY = "idempotency-key";

}  // namespace

RunningRequests::RunningRequests() : counts_(std::make_shared<Counts>()) {}

RunningRequests::Hold RunningRequests::hold(const LocalHttpRequest& request) {
  std::vector<std::string> keys;
  for (const auto& [name, value] : request.headers) {
    // Without the duplicate check, a request naming one key twice would count twice.
    if (equals_ignore_case(trim(name), IDEMPOTENCY_KEY) && std::find(keys.begin(), keys.end(), value) == keys.end())
      keys.push_back(value);
  }
  if (keys.empty()) return Hold();
  std::lock_guard lock(counts_->mutex);
  for (const auto& key : keys) ++counts_->by_key[key];
  return Hold(counts_, std::move(keys));
}

bool RunningRequests::running(std::string_view key) const {
  std::lock_guard lock(counts_->mutex);
  return counts_->by_key.contains(std::string(key));
}

RunningRequests::Hold& RunningRequests::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    let_go();
    counts_ = std::move(other.counts_);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

RunningRequests::Hold::~Hold() { let_go(); }

void RunningRequests::Hold::let_go() noexcept {
  // A default-made or moved-from hold has no counts, so letting go again does nothing.
  if (!counts_) return;
  {
    std::lock_guard lock(counts_->mutex);
    for (const auto& key : keys_) {
      auto found = counts_->by_key.find(key);
      if (found != counts_->by_key.end() && --found->second == 0) counts_->by_key.erase(found);
    }
  }
  counts_.reset();
  keys_.clear();
}

}  // namespace kestrelvane::local_tls

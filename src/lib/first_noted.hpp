#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrelvane {

// When this run of the program was first asked about each key, on a clock
// the caller reads: the first ask of a key notes the time it gives, and every
// later ask answers that time, whoever asks. Bounded: beyond `capacity` keys
// the one noted earliest is forgotten, and noted afresh should it be asked
// again. Thread-safe.
class FirstNoted {
 public:
  explicit FirstNoted(std::size_t capacity);

  // When `key` was first noted; `now` for a key not noted yet (or forgotten),
  // which is noted at `now` from here on.
  std::uint64_t note(const std::string& key, std::uint64_t now);
  // How many keys are noted.
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> noted_;
  std::deque<std::string> order_;  // the noted keys, earliest first
};

}  // namespace kestrelvane

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelvane::local_tls {

struct LocalHttpRequest;

// The idempotency keys of the plain requests (`local_https_request`) that
// the transport still works on, whichever page sent them. A reloaded page
// knows nothing of the requests its predecessor sent, while the transport
// goes on with them to their own deadlines: here it learns which of them may
// still reach the controller. A request counts under each value of its
// `idempotency-key` headers from when its command takes it until its hold is
// let go; several requests under one key count each. Thread-safe.
class RunningRequests {
  struct Counts;

 public:
  // One request's count. Letting it go (dropping it, or moving another hold
  // over it) ends the count; a hold made of nothing counts nothing.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

   private:
    friend class RunningRequests;
    Hold(std::shared_ptr<Counts> counts, std::vector<std::string> keys)
        : counts_(std::move(counts)), keys_(std::move(keys)) {}
    void let_go() noexcept;

    std::shared_ptr<Counts> counts_;  // outlives the registry while a hold needs it
    std::vector<std::string> keys_;
  };

  RunningRequests();

  // Counts `request` under the value of each of its headers named
  // `idempotency-key` (in any case, with the white space around the name
  // trimmed as the transport sends it), each distinct value once.
  Hold hold(const LocalHttpRequest& request);
  // Whether a request under exactly `key` counts now.
  bool running(std::string_view key) const;

 private:
  std::shared_ptr<Counts> counts_;
};

}  // namespace kestrelvane::local_tls

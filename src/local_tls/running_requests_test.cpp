/*
 * Exercises the registry of running requests through its public calls: take a hold, ask for a key,
 * end the hold, ask again. Most holds sit in an optional so that a test can end one at a chosen
 * moment with `reset()`. The cases cover how keys are matched, how requests under one key add up,
 * and what moving a hold does to the count.
 */
#include "local_tls/running_requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "local_tls/records.hpp"

namespace kestrelvane::local_tls {
namespace {

// Only the headers matter to the registry; the other fields are plausible filler.
LocalHttpRequest request_with(std::vector<HeaderPair> headers) {
  return LocalHttpRequest{"https://192.168.4.1/api/v1/feeder/feed-now", "POST", std::move(headers), "{}", {}};
}

// The key is found under the header's name in any case, trimmed as the
// transport sends it; its value must be the key exactly.
TEST(RunningRequests, ARequestCountsUnderTheValueOfItsIdempotencyKeyHeader) {
  struct Case {
    const char* what;
    std::vector<HeaderPair> headers;
    std::vector<std::string> running;
    std::vector<std::string> not_running;
  };
  const Case cases[] = {
      {"the page's own form", {{"Idempotency-Key", "desktop-1"}}, {"desktop-1"}, {"desktop-", "Desktop-1", " desktop-1"}},
      {"lower case", {{"idempotency-key", "k"}}, {"k"}, {"K"}},
      {"odd case, white space around the name", {{"  IDEMPOTENCY-key\t", "k"}}, {"k"}, {}},
      {"the value's white space is kept", {{"idempotency-key", " k "}}, {" k "}, {"k"}},
      {"two keys in one request", {{"idempotency-key", "a"}, {"x-other", "b"}, {"Idempotency-Key", "c"}}, {"a", "c"}, {"b"}},
      {"no such header", {{"idempotency-keys", "k"}, {"x-idempotency-key", "k"}}, {}, {"k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh registry for each case keeps keys such as `k` from leaking into the next one.
    RunningRequests requests;
    std::optional<RunningRequests::Hold> hold = requests.hold(request_with(c.headers));
    for (const auto& key : c.running) EXPECT_TRUE(requests.running(key)) << key;
    for (const auto& key : c.not_running) EXPECT_FALSE(requests.running(key)) << key;
    hold.reset();
    // Every key of the request must go with its single hold, including both keys of the two-key
    // case.
    for (const auto& key : c.running) EXPECT_FALSE(requests.running(key)) << key;
  }
}

TEST(RunningRequests, EachRequestUnderOneKeyCountsUntilItsOwnHoldGoes) {
  RunningRequests requests;
  const auto feed = request_with({{"idempotency-key", "k"}});
  std::optional<RunningRequests::Hold> first = requests.hold(feed);
  std::optional<RunningRequests::Hold> second = requests.hold(feed);
  // One request that names its key twice is still one request.
  std::optional<RunningRequests::Hold> twice = requests.hold(request_with({{"idempotency-key", "k"}, {"Idempotency-Key", "k"}}));
  // Three holds make a count of 3. Dropping `first` and `twice` leaves 1, so the key still runs;
  // had `twice` counted double, the key would outlast `second`.
  first.reset();
  EXPECT_TRUE(requests.running("k"));
  twice.reset();
  EXPECT_TRUE(requests.running("k"));
  second.reset();
  EXPECT_FALSE(requests.running("k"));
}

TEST(RunningRequests, AHoldLetsGoOnceWhereverItIsMoved) {
  RunningRequests requests;
  const auto feed = request_with({{"idempotency-key", "k"}});
  // The count for `k` goes to 1 here and to 2 with `hold` below. The two moves that follow leave
  // it at 2, since the emptied holds no longer count.
  RunningRequests::Hold other = requests.hold(feed);
  {
    RunningRequests::Hold hold = requests.hold(feed);
    RunningRequests::Hold moved(std::move(hold));
    RunningRequests::Hold assigned;
    assigned = std::move(moved);
    // Overwriting a hold lets its own request go; `other` still counts.
    assigned = requests.hold(request_with({}));
    EXPECT_TRUE(requests.running("k"));
    // `assigned` now holds nothing, so this assignment ends the last count, 1 to 0. The emptied
    // holds then leave the block without lowering anything further.
    other = std::move(assigned);
    EXPECT_FALSE(requests.running("k"));
  }
  EXPECT_FALSE(requests.running("k"));
}

TEST(RunningRequests, AHoldMayOutliveTheRegistry) {
  std::optional<RunningRequests::Hold> hold;
  {
    RunningRequests requests;
    hold = requests.hold(request_with({{"idempotency-key", "k"}}));
  }
  // Letting go locks the mutex inside the shared counts, so the hold itself must have kept them
  // alive after the registry went.
  hold.reset();
}

}  // namespace
}  // namespace kestrelvane::local_tls

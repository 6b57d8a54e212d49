/*
 * Tests the state shared by the local transport: the id counter, the table of streams with their
 * stop signals, and the table of sockets with their outgoing queues. Coroutines are spawned with
 * `use_future` and move only while the test runs the `io_context`. A future that is not ready
 * after such a run therefore shows a coroutine still waiting.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "local_tls/transport_state.hpp"

namespace kestrelvane::local_tls {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(LocalTransportState, IdsStartAtOneAndAreSharedAndDistinct) {
  LocalTransportState state;
  EXPECT_EQ(state.take_id(), 1u);
  EXPECT_EQ(state.take_id(), 2u);
  std::vector<std::thread> threads;
  // Each thread appends to its own vector, so the ids can be gathered without a lock that would
  // hide a race in `take_id`.
  std::vector<std::vector<std::uint64_t>> taken(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) taken[t].push_back(state.take_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (auto& ids : taken) all.insert(ids.begin(), ids.end());
  // 8 threads times 1000 ids makes 8000; a set of that size proves there were no duplicates. As 1
  // and 2 were taken before, the ids must run from 3 to 8002 without a gap.
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_EQ(*all.begin(), 3u);
  EXPECT_EQ(*all.rbegin(), 8002u);
}

TEST(LocalTransportState, RemovalSignalsOnceAndUnknownIdsChangeNothing) {
  asio::io_context io;
  LocalTransportState state;
  auto [stop, stopped] = make_one_shot(io.get_executor());
  state.insert_stream(5, StreamEntry{std::move(stop)});
  auto fired = asio::co_spawn(io, stopped.wait(), asio::use_future);
  // Removing an id that was never inserted must not fire the signal of stream 5, so the waiter is
  // still pending after the run.
  EXPECT_FALSE(state.remove_stream(6));
  io.run_for(50ms);
  EXPECT_EQ(fired.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(state.remove_stream(5));
  // A context that ran out of work stays stopped, and a further run would return at once without
  // this call.
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(fired.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(state.remove_stream(5));
}

TEST(LocalTransportState, DroppedSenderFiresTheSignal) {
  asio::io_context io;
  auto [sender, receiver] = make_one_shot(io.get_executor());
  auto fired = asio::co_spawn(io, receiver.wait(), asio::use_future);
  { OneShotSender gone = std::move(sender); }
  // The sender was destroyed without sending, and that alone must wake the waiter.
  io.run_for(50ms);
  EXPECT_EQ(fired.wait_for(0s), std::future_status::ready);
}

TEST(LocalTransportState, RacingClosesFindTheEntryOnce) {
  asio::io_context io;
  LocalTransportState state;
  // Many rounds give the two threads more chances to overlap. The results are added up, so 2 would
  // mean both found the entry and 0 that neither did.
  for (std::uint64_t id = 1; id <= 200; ++id) {
    auto [close, closed] = make_one_shot(io.get_executor());
    auto queue = std::make_shared<OutgoingQueue>(io.get_executor());
    state.insert_socket(id, SocketEntry{std::make_shared<TextQueueSender>(queue), std::move(close)});
    std::atomic<int> found{0};
    std::thread a([&] { found += state.remove_socket(id); });
    std::thread b([&] { found += state.remove_socket(id); });
    a.join();
    b.join();
    EXPECT_EQ(found.load(), 1);
  }
  EXPECT_EQ(state.socket_count(), 0u);
}

TEST(LocalTransportState, QueueLookupAndTheEndOfTheReceivingSide) {
  asio::io_context io;
  LocalTransportState state;
  auto [close, closed] = make_one_shot(io.get_executor());
  auto queue = std::make_shared<OutgoingQueue>(io.get_executor());
  state.insert_socket(9, SocketEntry{std::make_shared<TextQueueSender>(queue), std::move(close)});
  auto sender = state.socket_queue(9);
  ASSERT_TRUE(sender);
  EXPECT_FALSE(state.socket_queue(10));

  std::vector<std::future<bool>> sends;
  // Nothing takes messages out of the queue, so it fills up: 64 sends finish and the last two stay
  // suspended.
  for (int i = 0; i < 66; ++i) sends.push_back(asio::co_spawn(io, sender->send("m" + std::to_string(i)), asio::use_future));
  io.run_for(50ms);
  int done = 0;
  for (auto& s : sends)
    if (s.wait_for(0s) == std::future_status::ready) ++done;
  EXPECT_EQ(done, 64);  // the 65th and 66th wait for room

  // Ending the receiving side must release the two waiting sends with false rather than leave them
  // suspended.
  queue->end_receiving();
  io.restart();
  io.run_for(50ms);
  for (int i = 64; i < 66; ++i) {
    // Readiness is asserted before `get()`, which would otherwise block for good, as no other
    // thread runs the context.
    ASSERT_EQ(sends[i].wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(sends[i].get());
  }
  // A send begun after the end must also finish with false instead of waiting for room.
  auto late = asio::co_spawn(io, sender->send("late"), asio::use_future);
  io.restart();
  io.run_for(50ms);
  ASSERT_EQ(late.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

}  // namespace
}  // namespace kestrelvane::local_tls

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
  std::vector<std::vector<std::uint64_t>> taken(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) taken[t].push_back(state.take_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (auto& ids : taken) all.insert(ids.begin(), ids.end());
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
  EXPECT_FALSE(state.remove_stream(6));
  io.run_for(50ms);
  EXPECT_EQ(fired.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(state.remove_stream(5));
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(fired.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(state.remove_stream(5));
}

TEST(LocalTransportState, ANewPageEndsTheStreamsAndSocketsOfOlderPages) {
  asio::io_context io;
  LocalTransportState state;
  // Stream or socket id, its page, and whether the new page 3 ends it.
  struct Case {
    std::uint64_t id;
    std::uint64_t page;
    bool ended;
  };
  const Case cases[] = {{1, 1, true}, {2, 2, true}, {3, 3, false}, {4, 0, false}};
  std::vector<std::future<void>> stream_fired;
  std::vector<std::future<void>> socket_fired;
  for (const Case& c : cases) {
    auto [stop, stopped] = make_one_shot(io.get_executor());
    state.insert_stream(c.id, StreamEntry{std::move(stop), c.page});
    stream_fired.push_back(asio::co_spawn(io, [r = std::move(stopped)]() mutable { return r.wait(); }, asio::use_future));
    auto [close, closed] = make_one_shot(io.get_executor());
    auto queue = std::make_shared<OutgoingQueue>(io.get_executor());
    state.insert_socket(100 + c.id, SocketEntry{std::make_shared<TextQueueSender>(queue), std::move(close), c.page});
    socket_fired.push_back(asio::co_spawn(io, [r = std::move(closed)]() mutable { return r.wait(); }, asio::use_future));
  }
  state.end_pages_before(3);
  state.end_pages_before(2);  // a late, older call changes nothing
  io.run_for(50ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto expected = cases[i].ended ? std::future_status::ready : std::future_status::timeout;
    EXPECT_EQ(stream_fired[i].wait_for(0s), expected) << "stream of page " << cases[i].page;
    EXPECT_EQ(socket_fired[i].wait_for(0s), expected) << "socket of page " << cases[i].page;
    EXPECT_EQ(state.socket_queue(100 + cases[i].id) != nullptr, !cases[i].ended) << "socket of page " << cases[i].page;
  }

  // A start of page 2 that finishes only now is stopped at once, not kept.
  auto [stop, stopped] = make_one_shot(io.get_executor());
  state.insert_stream(9, StreamEntry{std::move(stop), 2});
  auto late = asio::co_spawn(io, [r = std::move(stopped)]() mutable { return r.wait(); }, asio::use_future);
  auto [close, closed] = make_one_shot(io.get_executor());
  state.insert_socket(10, SocketEntry{std::make_shared<TextQueueSender>(std::make_shared<OutgoingQueue>(io.get_executor())),
                                      std::move(close), 2});
  auto late_socket = asio::co_spawn(io, [r = std::move(closed)]() mutable { return r.wait(); }, asio::use_future);
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(late.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(late_socket.wait_for(0s), std::future_status::ready);
  // Kept are the entries of the live pages, and nothing of the late ones.
  EXPECT_FALSE(state.remove_stream(9));
  EXPECT_FALSE(state.remove_socket(10));
  for (const Case& c : cases) {
    EXPECT_EQ(state.remove_stream(c.id), !c.ended) << "stream of page " << c.page;
    EXPECT_EQ(state.remove_socket(100 + c.id), !c.ended) << "socket of page " << c.page;
  }
}

TEST(LocalTransportState, DroppedSenderFiresTheSignal) {
  asio::io_context io;
  auto [sender, receiver] = make_one_shot(io.get_executor());
  auto fired = asio::co_spawn(io, receiver.wait(), asio::use_future);
  { OneShotSender gone = std::move(sender); }
  io.run_for(50ms);
  EXPECT_EQ(fired.wait_for(0s), std::future_status::ready);
}

TEST(LocalTransportState, RacingClosesFindTheEntryOnce) {
  asio::io_context io;
  LocalTransportState state;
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
    EXPECT_FALSE(state.socket_queue(id));
  }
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
  for (int i = 0; i < 66; ++i) sends.push_back(asio::co_spawn(io, sender->send("m" + std::to_string(i)), asio::use_future));
  io.run_for(50ms);
  int done = 0;
  for (auto& s : sends)
    if (s.wait_for(0s) == std::future_status::ready) ++done;
  EXPECT_EQ(done, 64);  // the 65th and 66th wait for room

  queue->end_receiving();
  io.restart();
  io.run_for(50ms);
  for (int i = 64; i < 66; ++i) {
    ASSERT_EQ(sends[i].wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(sends[i].get());
  }
  auto late = asio::co_spawn(io, sender->send("late"), asio::use_future);
  io.restart();
  io.run_for(50ms);
  ASSERT_EQ(late.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

}  // namespace
}  // namespace kestrelvane::local_tls

#include "app/startup_claim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrelvane {
namespace {

TEST(StartupClaim, GrantsOncePerProcessEvenUnderRace) {
  // Other tests of this process may not claim; the first claim here is the first of the process.
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&granted] { granted += claim_startup_animation() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);
  EXPECT_FALSE(claim_startup_animation());
}

}  // namespace
}  // namespace kestrelvane

#include "lib/first_noted.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrelvane {
namespace {

TEST(FirstNoted, AKeyAnswersWhenItWasFirstNotedOnEveryLaterAsk) {
  FirstNoted noted(4);
  EXPECT_EQ(noted.note("a", 100), 100u);
  EXPECT_EQ(noted.note("b", 150), 150u);
  EXPECT_EQ(noted.note("a", 900), 100u);
  EXPECT_EQ(noted.note("b", 50), 150u);
  EXPECT_EQ(noted.note("A", 1000), 1000u);
}

// Bounded by forgetting the key noted earliest, however often it was asked
// since: a forgotten key asked again is noted afresh, so it counts from
// later, which only holds a record longer.
TEST(FirstNoted, ForgetsTheEarliestNotedKeyBeyondItsBound) {
  FirstNoted noted(3);
  noted.note("a", 1);
  noted.note("b", 2);
  noted.note("c", 3);
  EXPECT_EQ(noted.note("a", 4), 1u);
  EXPECT_EQ(noted.note("d", 5), 5u);
  EXPECT_EQ(noted.size(), 3u);
  EXPECT_EQ(noted.note("b", 6), 2u);
  EXPECT_EQ(noted.note("a", 7), 7u);
  // Noting `a` afresh let `b` go, the earliest left.
  EXPECT_EQ(noted.note("c", 8), 3u);
  EXPECT_EQ(noted.note("b", 9), 9u);
  EXPECT_EQ(noted.size(), 3u);
}

TEST(FirstNoted, KeepsAsManyKeysAsItsBound) {
  FirstNoted noted(256);
  for (int i = 0; i < 256; ++i) noted.note("key-" + std::to_string(i), i);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(noted.note("key-" + std::to_string(i), 1000), static_cast<std::uint64_t>(i));
  noted.note("key-256", 1001);
  EXPECT_EQ(noted.note("key-1", 1002), 1u);
  EXPECT_EQ(noted.note("key-0", 1003), 1003u);
}

}  // namespace
}  // namespace kestrelvane

#include "platform/boot_clock.hpp"

#include <time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace kestrelvane::platform {
namespace {

std::uint64_t boot_time_ms() {
  timespec now{};
  EXPECT_EQ(clock_gettime(CLOCK_BOOTTIME, &now), 0);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

TEST(BootClock, NamesThisBootAsTheKernelDoes) {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string line;
  std::getline(file, line);
  ASSERT_TRUE(std::regex_match(line, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << line;
  EXPECT_EQ(read_boot_clock().boot, line);
  EXPECT_EQ(read_boot_clock().boot, line);
}

// The time since boot with the PC's sleep in it (CLOCK_BOOTTIME), in whole
// milliseconds: between two readings of that clock taken around it.
TEST(BootClock, ReadsTheMillisecondsSinceBootSleepIncluded) {
  const std::uint64_t before = boot_time_ms();
  const std::uint64_t read = read_boot_clock().ms_since_boot;
  const std::uint64_t after = boot_time_ms();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
  EXPECT_LE(read, read_boot_clock().ms_since_boot);
}

}  // namespace
}  // namespace kestrelvane::platform

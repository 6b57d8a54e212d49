#include "platform/boot_clock.hpp"

#include <time.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "lib/text_rules.hpp"

namespace kestrelvane::platform {
namespace {

// A random text the kernel makes at boot.
constexpr const char* BOOT_ID_FILE = "/proc/sys/kernel/random/boot_id";
// A boot id is 36 characters and a line break; anything longer is no boot id.
constexpr std::streamsize BOOT_ID_MOST = 64;

std::string read_boot_id() {
  std::ifstream file(BOOT_ID_FILE, std::ios::binary);
  std::string text(BOOT_ID_MOST + 1, '\0');
  file.read(text.data(), BOOT_ID_MOST + 1);
  const std::streamsize length = file.gcount();
  if (length <= 0 || length > BOOT_ID_MOST) return "";
  text.resize(static_cast<std::size_t>(length));
  return std::string(trim(text));
}

}  // namespace

BootClockReading read_boot_clock() {
  // A process lives within one boot: its id is read once.
  static const std::string boot = read_boot_id();
  // CLOCK_BOOTTIME is the monotonic clock with the time of suspends added.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    throw std::system_error(errno, std::generic_category(), "clock_gettime(CLOCK_BOOTTIME)");
  return {boot, static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000};
}

}  // namespace kestrelvane::platform

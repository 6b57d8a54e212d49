#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kestrelvane::platform {

// A reading of the time since the PC booted: a clock that setting the PC's
// clock does not move and that goes on while the PC sleeps. Readings compare
// only when they name the same boot; a time noted in an earlier boot lies
// further back than the whole of this one.
struct BootClockReading {
  std::string boot;                 // names this boot of the PC; "" when the system does not tell
  std::uint64_t ms_since_boot = 0;  // whole milliseconds since boot, sleep included
};

// Reads the PC's boot clock. Throws std::system_error when the system has no
// such clock.
BootClockReading read_boot_clock();

// A source of readings: the system's, or a test's stand-in.
using BootClock = std::function<BootClockReading()>;

}  // namespace kestrelvane::platform

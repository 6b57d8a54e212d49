#include "platform/linux/allocator_policy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t KIB = 1024;
constexpr size_t MIB = 1024 * KIB;

// Touched, as a body or a picture is written: untouched pages cost nothing.
// The block escapes, so that the compiler cannot drop the allocation.
void* touched(size_t size) {
  void* block = std::malloc(size);
  if (block) std::memset(block, 0x5a, size);
  asm volatile("" : : "r"(block) : "memory");
  return block;
}

// A burst of blocks the size of a camera chunk's bytes, all freed again, as
// one turn of the camera path leaves them. Nothing else is allocated
// between them: what the arena keeps is then the thresholds' doing alone.
void camera_burst() {
  std::vector<void*> blocks;
  blocks.reserve(32);
  for (int i = 0; i < 32; i++) blocks.push_back(touched(96 * KIB));
  for (void* block : blocks) std::free(block);
}

// Free memory the allocator keeps in its arenas instead of giving it back.
size_t kept_free() { return mallinfo2().fordblks; }

// Ends a test's child: status 0 when `kept` is what the test expects, and
// otherwise 1, with what was kept in the child's output, which a failure shows.
[[noreturn]] void exit_as_expected(bool expected, size_t kept) {
  if (!expected) std::fprintf(stderr, "the allocator kept %zu bytes of what was freed\n", kept);
  std::fflush(stderr);
  std::_Exit(expected ? 0 : 1);
}

// Each test sets the thresholds in a child process of its own: once set, they
// stay set for the process, and so would for every test after it. The child
// starts with this process's environment and its allocator reads its tunables
// from it as it starts, so every test starts its children without the
// variable, whatever the runner had set, and leaves the environment as it found
// it, and the death tests' style too.
class AllocatorPolicy : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tunables = g_getenv(KV_ALLOCATOR_VARIABLE)) tunables_ = tunables;
    style_ = GTEST_FLAG_GET(death_test_style);
    // A child started afresh: no other test's allocations weigh on it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_unsetenv(KV_ALLOCATOR_VARIABLE);
  }

  void TearDown() override {
    if (tunables_) {
      g_setenv(KV_ALLOCATOR_VARIABLE, tunables_->c_str(), TRUE);
    } else {
      g_unsetenv(KV_ALLOCATOR_VARIABLE);
    }
    GTEST_FLAG_SET(death_test_style, style_);
  }

 private:
  std::optional<std::string> tunables_;
  std::string style_;
};

TEST_F(AllocatorPolicy, FreedBlocksGoBackToTheSystemAfterALargeOne) {
  EXPECT_EXIT(
      {
        kv_choose_allocator_policy();
        // A large answer's body comes and goes; with sliding thresholds every
        // arena would keep up to twice its size from then on.
        std::free(touched(8 * MIB));
        camera_burst();
        std::thread worker([] {
          for (int turn = 0; turn < 4; turn++) camera_burst();
        });
        worker.join();
        // Three megabytes were freed on each thread, all of them at the top of
        // its arena; what stays is the arenas' small change (with sliding
        // thresholds: all six).
        const size_t kept = kept_free();
        exit_as_expected(kept < 1 * MIB, kept);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(AllocatorPolicy, LeavesAChoiceAlreadyMadeAlone) {
  EXPECT_EXIT(
      {
        // Whoever set the variable chose the thresholds (here: the sliding ones).
        g_setenv(KV_ALLOCATOR_VARIABLE, "glibc.malloc.arena_max=8", TRUE);
        kv_choose_allocator_policy();
        std::free(touched(8 * MIB));
        camera_burst();
        const size_t kept = kept_free();
        exit_as_expected(kept > 2 * MIB, kept);
      },
      testing::ExitedWithCode(0), "");
}

// What the thresholds are left at for each value the program may be started
// with: set, unless the value already names one of the allocator's own
// tunables (glibc.malloc.*) with a value.
TEST_F(AllocatorPolicy, SetsTheThresholdsUnlessTheAllocatorsOwnTunablesAreChosen) {
  struct Start {
    const char* tunables;  // nullptr: the variable is not set
    bool thresholds_set;
  };
  const Start starts[] = {
      {nullptr, true},
      {"", true},
      // Only other tunables.
      {"glibc.rtld.nns=2", true},
      {"glibc.rtld.nns=2:glibc.elision.enable=1", true},
      // A malloc tunable among others, wherever it stands.
      {"glibc.rtld.nns=2:glibc.malloc.arena_max=8", false},
      {"glibc.malloc.arena_max=8:glibc.rtld.nns=2", false},
      {"garbage::glibc.malloc.arena_max=8", false},
      // Malformed: the library reads no malloc tunable from these.
      {"glibc.malloc.arena_max", true},
      {"glibc.malloc.arena_max=", true},
      {"glibc.malloc.=8", true},
      {"glibc.mallocarena_max=8", true},
      {" glibc.malloc.arena_max=8", true},
      {"rtld=glibc.malloc.arena_max=8", true},
      {":::", true},
      {"=", true},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.tunables ? std::string("GLIBC_TUNABLES=\"") + start.tunables + "\"" : "GLIBC_TUNABLES unset");
    // The child starts with the value, as the program would be started with
    // it. (It runs this test again up to its own statement, setting the same.)
    if (start.tunables) {
      g_setenv(KV_ALLOCATOR_VARIABLE, start.tunables, TRUE);
    } else {
      g_unsetenv(KV_ALLOCATOR_VARIABLE);
    }
    EXPECT_EXIT(
        {
          kv_choose_allocator_policy();
          std::free(touched(8 * MIB));
          camera_burst();
          // Set, the burst's three megabytes go back; left sliding, all stay.
          const size_t kept = kept_free();
          exit_as_expected(start.thresholds_set ? kept < 1 * MIB : kept > 2 * MIB, kept);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace

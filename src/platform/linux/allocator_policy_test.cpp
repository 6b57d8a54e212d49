#include "platform/linux/allocator_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

TEST(AllocatorPolicy, FreedBlocksGoBackToTheSystemAfterALargeOne) {
  g_unsetenv(KV_ALLOCATOR_VARIABLE);
  kv_choose_allocator_policy();

  // A large answer's body comes and goes; with sliding thresholds every arena
  // would keep up to twice its size from then on.
  std::free(touched(8 * MIB));
  camera_burst();
  std::thread worker([] {
    for (int turn = 0; turn < 4; turn++) camera_burst();
  });
  worker.join();

  // Three megabytes were freed on each thread, all of them at the top of
  // its arena; what stays is the arenas' small change (with sliding
  // thresholds: all six).
  EXPECT_LT(kept_free(), 1 * MIB) << "the allocator keeps what the camera path freed";
}

TEST(AllocatorPolicy, LeavesAChoiceAlreadyMadeAlone) {
  // In a process of its own: the thresholds, once set, stay set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Whoever set the variable chose the thresholds (here: the sliding ones).
        g_setenv(KV_ALLOCATOR_VARIABLE, "glibc.malloc.arena_max=8", TRUE);
        kv_choose_allocator_policy();
        std::free(touched(8 * MIB));
        camera_burst();
        const bool left_alone = kept_free() > 2 * MIB;
        std::_Exit(left_alone ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

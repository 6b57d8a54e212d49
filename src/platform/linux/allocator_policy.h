/* When the C library's allocator gives freed memory back to the system, in
 * this program and in the engine's processes. Plain C, so that the
 * benchmarks' floor program allocates as the console does and their figures
 * compare like with like.
 *
 * By default glibc's malloc slides its thresholds: once a block it had mapped
 * on its own (128 KiB or more) is freed, blocks up to that size come from its
 * arenas from then on, and an arena gives its free top back only once it
 * exceeds twice that size (up to 64 MiB). The console frees such blocks all
 * the time (a large answer's body, a parked block of camera chunks, a frame's
 * picture in the web process), so after its first minutes every arena, one
 * for each thread that allocates, kept megabytes it had freed: with the
 * camera live the program's own process and the web process rose for more
 * than an hour while what they held alive stayed the same (bench/soak/README.md
 * has the figures). Fixed thresholds end the sliding: a block of 128 KiB or
 * more is mapped for itself and unmapped when freed, and an arena gives back
 * its free top once that exceeds 128 KiB. */
#ifndef KESTRELVANE_PLATFORM_LINUX_ALLOCATOR_POLICY_H
#define KESTRELVANE_PLATFORM_LINUX_ALLOCATOR_POLICY_H

#include <glib.h>
#include <malloc.h>

#define KV_ALLOCATOR_THRESHOLD_BYTES (128 * 1024)
/* The engine's processes start with this program's environment and read
 * their threshold from it when they start. A mapping threshold set there
 * ends the sliding of both; the trimming threshold keeps its default, the
 * same 128 KiB. */
#define KV_ALLOCATOR_VARIABLE "GLIBC_TUNABLES"
#define KV_ALLOCATOR_TUNABLES "glibc.malloc.mmap_threshold=131072"

/* Sets the thresholds for this process at once, and for every process it
 * starts afterwards, before any web process starts. A value already set in
 * the environment is left alone, for this process and the engine's both: who
 * set it chose the allocator's behaviour themselves. */
static inline void kv_choose_allocator_policy(void) {
  if (g_getenv(KV_ALLOCATOR_VARIABLE)) return;
  mallopt(M_MMAP_THRESHOLD, KV_ALLOCATOR_THRESHOLD_BYTES);
  mallopt(M_TRIM_THRESHOLD, KV_ALLOCATOR_THRESHOLD_BYTES);
  g_setenv(KV_ALLOCATOR_VARIABLE, KV_ALLOCATOR_TUNABLES, TRUE);
}

#endif

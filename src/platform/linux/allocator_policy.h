/* When the C library's allocator gives freed memory back to the system in
 * this program. Plain C, so that the benchmarks' floor program allocates as
 * the console does and their figures compare like with like.
 *
 * By default glibc's malloc slides its thresholds: once a block it had mapped
 * on its own (128 KiB or more) is freed, blocks up to that size come from its
 * arenas from then on, and an arena gives its free top back only once it
 * exceeds twice that size (up to 64 MiB). This program frees such blocks all
 * the time (a large answer's body, a parked block of camera chunks), so
 * after its first minutes every arena, one for each thread that allocates,
 * kept megabytes it had freed: with the camera live the process rose for
 * more than an hour while what it held alive stayed the same
 * (bench/soak/README.md has the figures). Fixed thresholds end the sliding:
 * a block of 128 KiB or more is mapped for itself and unmapped when freed,
 * and an arena gives back its free top once that exceeds 128 KiB.
 *
 * The engine's processes keep the library's default: in the web process
 * every camera picture is such a block, and with the same thresholds there
 * the console took a seventh more CPU time for 30-40 MiB less, while the
 * web process rose as before. */
#ifndef KESTRELVANE_PLATFORM_LINUX_ALLOCATOR_POLICY_H
#define KESTRELVANE_PLATFORM_LINUX_ALLOCATOR_POLICY_H

#include <glib.h>
#include <malloc.h>

#define KV_ALLOCATOR_THRESHOLD_BYTES (128 * 1024)
/* Where whoever starts the program may choose the allocator's behaviour. */
#define KV_ALLOCATOR_VARIABLE "GLIBC_TUNABLES"

/* Sets the thresholds for this process, unless whoever started it chose the
 * allocator's behaviour themselves. */
static inline void kv_choose_allocator_policy(void) {
  if (g_getenv(KV_ALLOCATOR_VARIABLE)) return;
  mallopt(M_MMAP_THRESHOLD, KV_ALLOCATOR_THRESHOLD_BYTES);
  mallopt(M_TRIM_THRESHOLD, KV_ALLOCATOR_THRESHOLD_BYTES);
}

#endif

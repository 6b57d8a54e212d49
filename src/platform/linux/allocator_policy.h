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
#include <string.h>

#define KV_ALLOCATOR_THRESHOLD_BYTES (128 * 1024)
/* Where whoever starts the program may choose the allocator's behaviour, among
 * the C library's other tunables. */
#define KV_ALLOCATOR_VARIABLE "GLIBC_TUNABLES"
#define KV_ALLOCATOR_TUNABLE_PREFIX "glibc.malloc."

/* Whether `tunables` (the variable's value; NULL when unset) gives one of the
 * allocator's own tunables a value: an entry `glibc.malloc.<name>=<value>`
 * among its entries, which colons part. An entry the library reads no value
 * from (no name, no `=`, nothing after it) chooses nothing. */
static inline gboolean kv_tunables_choose_allocator(const char* tunables) {
  const size_t prefix = strlen(KV_ALLOCATOR_TUNABLE_PREFIX);
  for (const char* entry = tunables; entry && *entry;) {
    const char* end = entry + strcspn(entry, ":");
    const char* equals = (const char*)memchr(entry, '=', (size_t)(end - entry));
    if (equals && (size_t)(equals - entry) > prefix && strncmp(entry, KV_ALLOCATOR_TUNABLE_PREFIX, prefix) == 0 &&
        equals + 1 < end)
      return TRUE;
    entry = *end ? end + 1 : end;
  }
  return FALSE;
}

/* Sets the thresholds for this process, unless whoever started it chose the
 * allocator's behaviour themselves. Other tunables in the variable (the
 * loader's, the threads') choose nothing of it: the thresholds are set
 * beside them. */
static inline void kv_choose_allocator_policy(void) {
  if (kv_tunables_choose_allocator(g_getenv(KV_ALLOCATOR_VARIABLE))) return;
  mallopt(M_MMAP_THRESHOLD, KV_ALLOCATOR_THRESHOLD_BYTES);
  mallopt(M_TRIM_THRESHOLD, KV_ALLOCATOR_THRESHOLD_BYTES);
}

#endif

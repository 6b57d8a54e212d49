// Preloaded into a run to make it as slow as a busy machine at one step: a
// file whose path ends in KV_SLOW_CREATE_SUFFIX is created only after
// KV_SLOW_CREATE_MS milliseconds. Opening an existing file is not slowed, so
// whatever reads a file that another process is slow to create shows what it
// does on a machine where that process has not been scheduled yet.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void slow_down(const char* path, int flags) {
  const char* suffix = getenv("KV_SLOW_CREATE_SUFFIX");
  const char* delay = getenv("KV_SLOW_CREATE_MS");
  if (!(flags & O_CREAT) || !path || !suffix || !*suffix || !delay) return;
  size_t length = strlen(path), suffix_length = strlen(suffix);
  if (length < suffix_length || strcmp(path + length - suffix_length, suffix) != 0) return;
  long ms = strtol(delay, NULL, 10);
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

static mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

#define FORWARD_OPEN(name)                                                  \
  int name(const char* path, int flags, ...) {                              \
    va_list arguments;                                                      \
    va_start(arguments, flags);                                             \
    mode_t mode = mode_of(flags, arguments);                                \
    va_end(arguments);                                                      \
    slow_down(path, flags);                                                 \
    int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #name);           \
    return real(path, flags, mode);                                         \
  }

#define FORWARD_OPENAT(name)                                                \
  int name(int directory, const char* path, int flags, ...) {               \
    va_list arguments;                                                      \
    va_start(arguments, flags);                                             \
    mode_t mode = mode_of(flags, arguments);                                \
    va_end(arguments);                                                      \
    slow_down(path, flags);                                                 \
    int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #name);      \
    return real(directory, path, flags, mode);                              \
  }

FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)

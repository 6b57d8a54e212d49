// Preloaded into a test's engine processes to see when one of them gives its
// freed memory back: every malloc_trim call appends the calling process's
// name as one line to the file KV_COUNT_TRIMS_LOG names. The engine's memory
// release ends with that call, and nothing else in it makes one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int malloc_trim(size_t pad) {
  const char* log = getenv("KV_COUNT_TRIMS_LOG");
  if (log && *log) {
    char line[64] = {0};
    int comm = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (comm >= 0) {
      ssize_t got = read(comm, line, sizeof line - 1);
      close(comm);
      if (got <= 0) strcpy(line, "?\n");
    }
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      // One write of one short line: whole, whichever process appends.
      ssize_t ignored = write(out, line, strlen(line));
      (void)ignored;
      close(out);
    }
  }
  int (*real)(size_t) = (int (*)(size_t))dlsym(RTLD_NEXT, "malloc_trim");
  return real ? real(pad) : 0;
}

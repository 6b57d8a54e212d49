// Preloaded into the program a test starts to see which allocator thresholds
// its processes chose for themselves: every mallopt call appends one line to
// the file KV_RECORD_MALLOPT_LOG names, "<pid> <parameter> <value> <result>",
// and is then made as asked. A threshold set this way is not seen from
// outside the process otherwise.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int mallopt(int parameter, int value) {
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "mallopt");
  const int result = real ? real(parameter, value) : 0;
  const char* log = getenv("KV_RECORD_MALLOPT_LOG");
  if (log && *log) {
    char line[96];
    const int length = snprintf(line, sizeof line, "%d %d %d %d\n", (int)getpid(), parameter, value, result);
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      // One write of one short line: whole, whichever process appends.
      ssize_t ignored = write(out, line, (size_t)length);
      (void)ignored;
      close(out);
    }
  }
  return result;
}

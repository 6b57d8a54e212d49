// Preloaded into a run to make one process of the program start as on a busy
// machine, or fail its start. A process whose executable is named
// KV_SLOW_START_PROCESS (e.g. WebKitWebProcess) waits KV_SLOW_START_MS
// milliseconds before it begins, as one the system has not scheduled yet.
// With KV_FAIL_START_ONCE naming a file that does not exist, the first such
// process creates it and ends the process that started it, and itself: that
// program's start fails, and every later start goes on as usual. Every other
// process (the shell, the test runner, the WebDriver server) is left alone.
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int is_named_process(void) {
  const char* name = getenv("KV_SLOW_START_PROCESS");
  if (!name || !*name) return 0;
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return 0;
  exe[length] = '\0';
  const char* base = strrchr(exe, '/');
  return strcmp(base ? base + 1 : exe, name) == 0;
}

__attribute__((constructor)) static void slow_start(void) {
  if (!is_named_process()) return;
  const char* once = getenv("KV_FAIL_START_ONCE");
  if (once && *once) {
    int marker = open(once, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (marker >= 0) {
      close(marker);
      kill(getppid(), SIGKILL);
      _exit(1);
    }
  }
  const char* delay = getenv("KV_SLOW_START_MS");
  if (!delay) return;
  long ms = strtol(delay, NULL, 10);
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

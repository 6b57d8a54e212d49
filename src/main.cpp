/*
 * Fills the run options, then hands over to `run`.
 */
#include <cstring>

#include "app/run.hpp"

int main(int argc, char** argv) {
  kestrelvane::RunOptions options;
#ifdef KESTRELVANE_AUTOMATION_SWITCH
  for (int i = 1; i < argc; ++i) {
    // Other arguments are silently ignored.
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  // When it returns, the exit status is 0.
  kestrelvane::run(options);
}

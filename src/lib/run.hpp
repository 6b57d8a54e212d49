#pragma once

namespace kestrelvane {

struct RunOptions {
  // Lets a WebDriver session drive the window. Only test builds can set it.
  bool automation = false;
};

// Assembles the web view host and hands the calling (main) thread to its
// event loop; returns only by ending the process.
void run(const RunOptions& options = {});

}  // namespace kestrelvane

#pragma once

#include <functional>

#include "platform/web_view_host.hpp"

namespace kestrelvane {

struct RunOptions {
  // Lets a WebDriver session drive the window. Only test builds can set it.
  bool automation = false;
};

// Assembles the web view host and hands the calling (main) thread to its
// event loop; returns only by ending the process.
[[noreturn]] void run(const RunOptions& options = {});

// The constructor of the start-up context (the built-in configuration and
// the embedded asset store).
using StartupContextMaker = std::function<platform::StartupContext()>;

// `run` with the start-up context made by `make_context` in place of the
// built-in one; tests give one that fails.
[[noreturn]] void run(const RunOptions& options, const StartupContextMaker& make_context);

}  // namespace kestrelvane

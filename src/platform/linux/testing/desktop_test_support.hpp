#pragma once

// Test support for the desktop tests, which run under a virtual X server
// (desktop_test_main.cpp is their entry): the per-run desktop settings
// directory and a helper that runs a copy of this test program as a second
// client while the main loop of this one keeps serving.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrelvane::testing {

// The directory that stands in for the user's and the system's desktop
// settings (XDG data and configuration) during this run.
const std::filesystem::path& desktop_settings_dir();

// A mode the test program runs in as a helper client instead of running the
// tests: started with `name` as its only argument, it runs `run`, prints what
// the test reads on standard output and ends with the code `run` gives.
// Defined at namespace scope, so that it is known before `main` looks.
// "--read-clipboard" prints the clipboard's text as another X client sees it.
struct HelperMode {
  HelperMode(std::string name, std::function<int()> run);
};

// The clipboard's text as this program reads it; nothing when it holds none.
std::optional<std::string> read_clipboard_in_process();

// Runs this test program with `mode` as its only argument, iterating the main
// loop until it ends. Its standard output, or nothing when it failed.
std::optional<std::string> run_helper_mode(const std::string& mode);

}  // namespace kestrelvane::testing

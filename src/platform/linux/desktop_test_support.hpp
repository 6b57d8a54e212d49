#pragma once

// Test support for the desktop integration tests, which run under a virtual
// X server: the per-run desktop settings directory and a helper that runs a
// copy of this test program as a second client while the main loop of this
// one keeps serving.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrelvane::testing {

// The directory that stands in for the user's and the system's desktop
// settings (XDG data and configuration) during this run.
const std::filesystem::path& desktop_settings_dir();

// Runs this test program with `mode` as its only argument, iterating the main
// loop until it ends. Its standard output, or nothing when it failed.
std::optional<std::string> run_helper_mode(const std::string& mode);

}  // namespace kestrelvane::testing

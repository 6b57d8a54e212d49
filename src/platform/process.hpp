#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrelvane::platform {

// How a child's standard output and error are handled.
enum class ChildOutput {
  // Empty standard input; standard output and error through pipes, both
  // drained to their end; standard output is kept, standard error dropped.
  Capture,
  // The child inherits this program's standard handles; nothing is read.
  Inherit,
};

struct ProcessRun {
  enum class Status {
    Exited,         // the child ended by itself within the time limit
    TimedOut,       // the time limit passed; the child was killed
    FailedToStart,  // no child was started; `error` says why
  };
  Status status = Status::FailedToStart;
  int exit_code = -1;   // with Exited; a child ended by a signal counts as -1
  std::string output;   // with Exited and ChildOutput::Capture: the raw bytes of standard output
  std::string error;    // with FailedToStart: the system's description of the error
};

// Starts `program` (a full path: a relative one is refused as not found, and
// the search path is never used) with `args`, each passed as one argument,
// without a console window, in this program's current directory and
// environment, with none of this program's descriptors but the standard three,
// and waits for it to end. A child still running (or still holding its pipes
// open) when `time_limit` has passed is killed together with anything it
// started.
ProcessRun run_process(const std::filesystem::path& program, const std::vector<std::string>& args, ChildOutput output,
                       std::chrono::milliseconds time_limit);

}  // namespace kestrelvane::platform

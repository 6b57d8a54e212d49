/*
 * Runs netsh.exe from the Windows system folder and turns the outcome into plain result values.
 * Queries and actions share one path that looks the program up again on every call, so a changed
 * SystemRoot takes effect at once. Queries capture the output and hand it on as valid UTF-8,
 * whatever the exit code was; actions are judged by the exit code instead. A missing program comes
 * back as a run that failed to start.
 */
#include "local_network/netsh.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/text_rules.hpp"
#include "platform/process.hpp"

namespace kestrelvane::local_network {

std::optional<std::filesystem::path> netsh_path() {
  const char* system_root = std::getenv("SystemRoot");
#ifdef _WIN32
  // An empty SystemRoot counts as unset.
  std::filesystem::path root = system_root && *system_root ? system_root : "C:\\Windows";
#else
  // Off Windows there is no default folder, so the shell exists only where SystemRoot names one.
  if (!system_root || !*system_root) return std::nullopt;
  std::filesystem::path root = system_root;
#endif
  std::filesystem::path path = root / "System32" / "netsh.exe";
  // A relative root would make the program depend on the current directory, so it gives no path at
  // all.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> network_shell() {
  std::optional<std::filesystem::path> path = netsh_path();
  std::error_code ignored;
  // The error_code overload does not throw; a path that cannot be examined counts as no network
  // shell.
  if (!path || !std::filesystem::is_regular_file(*path, ignored)) return std::nullopt;
  return path;
}

namespace {

// What a run answers when there is no network shell: the same as a program
// that is not there, without starting anything.
platform::ProcessRun no_network_shell() {
  platform::ProcessRun run;
  run.status = platform::ProcessRun::Status::FailedToStart;
  run.error = std::strerror(ENOENT);
  return run;
}

platform::ProcessRun run_network_shell(const std::vector<std::string>& args, platform::ChildOutput output,
                                       std::chrono::milliseconds time_limit) {
  const std::optional<std::filesystem::path> shell = network_shell();
  if (!shell) return no_network_shell();
  return platform::run_process(*shell, args, output, time_limit);
}

}  // namespace

NetshQuery run_netsh(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const platform::ProcessRun run = run_network_shell(args, platform::ChildOutput::Capture, time_limit);
  NetshQuery query;
  switch (run.status) {
    case platform::ProcessRun::Status::FailedToStart:
      query.error = "Failed to inspect Windows network interfaces: " + run.error;
      break;
    // Output stays empty after a timeout, so readers never see half a listing.
    case platform::ProcessRun::Status::TimedOut:
      query.started = true;
      break;
    case platform::ProcessRun::Status::Exited:
      // The exit code and standard error say nothing the readers use: a
      // refused query is read from whatever it printed.
      query.started = true;
      query.output = repair_utf8(run.output);
      break;
  }
  return query;
}

// A failed start, a timeout and a run that printed nothing all give an empty string here; callers
// that must tell them apart need run_netsh.
std::string query_netsh(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  return run_netsh(args, time_limit).output;
}

NetshAction run_netsh_action(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const platform::ProcessRun run = run_network_shell(args, platform::ChildOutput::Inherit, time_limit);
  NetshAction action;
  action.started = run.status != platform::ProcessRun::Status::FailedToStart;
  // A run that timed out has started but not succeeded, whatever its exit_code holds.
  action.succeeded = run.status == platform::ProcessRun::Status::Exited && run.exit_code == 0;
  action.error = run.error;
  return action;
}

}  // namespace kestrelvane::local_network

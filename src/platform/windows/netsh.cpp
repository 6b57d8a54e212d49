/*
 * Finds netsh.exe from the SystemRoot variable and runs it through `run_process`, keeping no state
 * between calls. Queries and actions share one helper, which looks for the file afresh and answers
 * a failed start when it is missing. A query then reduces the result to repaired text, and an
 * action reduces it to two flags and an error text.
 */
#include "platform/windows/netsh.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/text_rules.hpp"
#include "platform/process.hpp"

namespace kestrelvane::platform::windows {

std::optional<std::filesystem::path> netsh_path() {
  const char* system_root = std::getenv("SystemRoot");
#ifdef _WIN32
  std::filesystem::path root = system_root && *system_root ? system_root : "C:\\Windows";
#else
  if (!system_root || !*system_root) return std::nullopt;
  std::filesystem::path root = system_root;
#endif
  std::filesystem::path path = root / "System32" / "netsh.exe";
  // Off Windows "C:\Windows" has no root directory, so it counts as relative and ends here.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> network_shell() {
  std::optional<std::filesystem::path> path = netsh_path();
  std::error_code ignored;
  // The overload with an error code keeps a failed lookup from throwing; such a path, or a
  // directory of that name, counts as no shell.
  if (!path || !std::filesystem::is_regular_file(*path, ignored)) return std::nullopt;
  return path;
}

namespace {

// What a run answers when there is no network shell: the same as a program
// that is not there, without starting anything.
ProcessRun no_network_shell() {
  ProcessRun run;
  run.status = ProcessRun::Status::FailedToStart;
  run.error = std::strerror(ENOENT);
  return run;
}

ProcessRun run_network_shell(const std::vector<std::string>& args, ChildOutput output,
                                       std::chrono::milliseconds time_limit) {
  const std::optional<std::filesystem::path> shell = network_shell();
  if (!shell) return no_network_shell();
  return run_process(*shell, args, output, time_limit);
}

}  // namespace

std::string run_netsh(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const ProcessRun run = run_network_shell(args, ChildOutput::Capture, time_limit);
  // A refused query is read from whatever it printed.
  return run.status == ProcessRun::Status::Exited ? repair_utf8(run.output) : std::string();
}

NetshAction run_netsh_action(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const ProcessRun run = run_network_shell(args, ChildOutput::Inherit, time_limit);
  NetshAction action;
  // A run cut off by the time limit did start, so it gives `started` true and `succeeded` false.
  action.started = run.status != ProcessRun::Status::FailedToStart;
  action.succeeded = run.status == ProcessRun::Status::Exited && run.exit_code == 0;
  action.error = run.error;
  return action;
}

}  // namespace kestrelvane::platform::windows

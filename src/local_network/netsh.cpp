#include "local_network/netsh.hpp"

#include <cstdlib>

#include "local_network/text_rules.hpp"
#include "platform/process.hpp"

namespace kestrelvane::local_network {

std::filesystem::path netsh_path() {
  const char* system_root = std::getenv("SystemRoot");
  std::filesystem::path root = system_root ? system_root : "C:\\Windows";
  return root / "System32" / "netsh.exe";
}

NetshQuery run_netsh(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const platform::ProcessRun run = platform::run_process(netsh_path(), args, platform::ChildOutput::Capture, time_limit);
  NetshQuery query;
  switch (run.status) {
    case platform::ProcessRun::Status::FailedToStart:
      query.error = "Failed to inspect Windows network interfaces: " + run.error;
      break;
    case platform::ProcessRun::Status::TimedOut:
      query.started = true;
      break;
    case platform::ProcessRun::Status::Exited:
      // The exit code and standard error say nothing the readers use: a
      // refused query is read from whatever it printed.
      query.started = true;
      query.output = decode_output(run.output);
      break;
  }
  return query;
}

std::string query_netsh(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  return run_netsh(args, time_limit).output;
}

NetshAction run_netsh_action(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const platform::ProcessRun run = platform::run_process(netsh_path(), args, platform::ChildOutput::Inherit, time_limit);
  NetshAction action;
  action.started = run.status != platform::ProcessRun::Status::FailedToStart;
  action.succeeded = run.status == platform::ProcessRun::Status::Exited && run.exit_code == 0;
  action.error = run.error;
  return action;
}

}  // namespace kestrelvane::local_network

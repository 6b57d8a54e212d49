#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Running the Windows network shell, netsh.exe.
namespace kestrelvane::platform::windows {

// The longest one network-shell run may take. The commands run off the
// window's thread, but one after another: a hung netsh would otherwise hold
// up every later state read and connect for good; a normal run takes well
// under a second.
inline constexpr std::chrono::milliseconds NETSH_TIME_LIMIT{10'000};

// %SystemRoot%\System32\netsh.exe, joined with this platform's path
// separator; "C:\Windows" stands for an unset SystemRoot on Windows only.
// Nothing when the path would not be absolute (no SystemRoot on another
// system, or a relative one): a relative path would be looked up in the
// current directory, and netsh is never run from there nor from the search path.
std::optional<std::filesystem::path> netsh_path();

// The network shell to run: `netsh_path` when a file lies there. Without one
// the runs below start nothing and report that no program was found.
std::optional<std::filesystem::path> network_shell();

// A query run: the text netsh printed on standard output, decoded as UTF-8
// with each invalid sequence as U+FFFD. Its exit code and standard error say
// nothing the readers use. Empty when netsh could not be started or the run
// was cut off by the time limit: every reading takes those as a run that
// printed nothing.
std::string run_netsh(const std::vector<std::string>& args, std::chrono::milliseconds time_limit = NETSH_TIME_LIMIT);

// An action run ("wlan add profile", "wlan connect"): netsh writes to this
// program's own standard handles and only its exit code counts.
struct NetshAction {
  bool started = false;
  bool succeeded = false;  // ended by itself with exit code 0
  std::string error;       // when not started: the system's description of the error
};
NetshAction run_netsh_action(const std::vector<std::string>& args,
                             std::chrono::milliseconds time_limit = NETSH_TIME_LIMIT);

}  // namespace kestrelvane::platform::windows

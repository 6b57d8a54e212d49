#pragma once

// Test support: a stand-in netsh.exe under a temporary SystemRoot. It prints
// the output set for each query, exits with the code set for it, and keeps a
// log of every run's arguments. The temporary directory (TMPDIR) points into
// the same root, so the WLAN profile file is written there.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::testing {

// A run is known by its arguments without "=": "wlan_show_interfaces",
// "wlan_show_profiles", "interface_ipv4_show_interfaces",
// "interface_ipv4_show_addresses", "wlan_add_profile", "wlan_connect".
inline constexpr std::string_view WLAN_INTERFACES = "wlan_show_interfaces";
inline constexpr std::string_view WLAN_PROFILES = "wlan_show_profiles";
inline constexpr std::string_view IPV4_INTERFACES = "interface_ipv4_show_interfaces";
inline constexpr std::string_view IPV4_ADDRESSES = "interface_ipv4_show_addresses";
inline constexpr std::string_view WLAN_ADD_PROFILE = "wlan_add_profile";
inline constexpr std::string_view WLAN_CONNECT = "wlan_connect";

class FakeNetsh {
 public:
  FakeNetsh()
      : system_root_env_("SystemRoot", root_.path().string()), tmpdir_env_("TMPDIR", (root_ / "tmp").string()) {
    std::filesystem::create_directories(root_ / "tmp");
    std::filesystem::create_directories(root_ / "out");
    write_script(executable(), R"sh(
root=$(dirname "$(dirname "$0")")
key=""
for a in "$@"; do
  case "$a" in *=*) ;; *) key="${key:+${key}_}$a" ;; esac
done
for a in "$@"; do printf '%s\t' "$a"; done >> "$root/calls.log"
printf '\n' >> "$root/calls.log"
n=$(( $(cat "$root/count.$key" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$root/count.$key"

if [ "$key" = wlan_add_profile ]; then
  for a in "$@"; do
    case "$a" in filename=*)
      f="${a#filename=}"
      if [ -f "$f" ] && [ ! -L "$f" ]; then
        cp "$f" "$root/captured-profile.xml"
        stat -c %a "$f" > "$root/captured-profile.mode"
      fi ;;
    esac
  done
fi

# The settings for this run: "<key>@<n>" applies from the n-th run on, "<key>" to all.
pick() {
  i=$n
  while [ "$i" -gt 0 ]; do
    if [ -e "$root/out/$key@$i$1" ]; then echo "$root/out/$key@$i$1"; return; fi
    i=$((i - 1))
  done
  if [ -e "$root/out/$key$1" ]; then echo "$root/out/$key$1"; fi
}
if [ -e "$root/out/disable-after.$key@$n" ]; then chmod a-x "$0"; fi
out=$(pick "")
if [ -n "$out" ]; then cat "$out"; fi
echo "netsh diagnostics for $key" >&2
if [ -n "$(pick .hang)" ]; then sleep 30; fi
code=$(pick .exit)
if [ -n "$code" ]; then exit "$(cat "$code")"; fi
exit 0
)sh");
  }

  std::filesystem::path executable() const { return root_ / "System32" / "netsh.exe"; }
  std::filesystem::path temp_dir() const { return root_ / "tmp"; }

  // What the run `key` prints, from its `from_run`-th run on (all runs when 0).
  void reply(std::string_view key, std::string_view output, int from_run = 0) const {
    write_file(setting(key, from_run, ""), output);
  }
  void exit_with(std::string_view key, int code, int from_run = 0) const {
    write_file(setting(key, from_run, ".exit"), std::to_string(code));
  }
  void hang(std::string_view key) const { write_file(setting(key, 0, ".hang"), ""); }
  // After its n-th run of `key`, the stand-in can no longer be started.
  void disable_after(std::string_view key, int run) const {
    write_file(root_ / "out" / ("disable-after." + std::string(key) + "@" + std::to_string(run)), "");
  }

  // The arguments of every run, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    const std::string log = read_file(root_ / "calls.log").value_or("");
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find('\n', start);
      std::vector<std::string> args;
      std::size_t field = start;
      std::size_t tab;
      while ((tab = log.find('\t', field)) < end) {
        args.push_back(log.substr(field, tab - field));
        field = tab + 1;
      }
      result.push_back(std::move(args));
      start = end + 1;
    }
    return result;
  }
  // The runs that act ("wlan add profile", "wlan connect"), in order.
  std::vector<std::vector<std::string>> action_runs() const {
    std::vector<std::vector<std::string>> actions;
    for (auto& run : runs()) {
      if (run.size() >= 2 && run[0] == "wlan" && (run[1] == "add" || run[1] == "connect")) actions.push_back(run);
    }
    return actions;
  }
  int count(std::string_view key) const {
    const auto text = read_file(root_ / ("count." + std::string(key)));
    return text ? std::stoi(*text) : 0;
  }
  std::optional<std::string> captured_profile() const { return read_file(root_ / "captured-profile.xml"); }
  std::optional<std::string> captured_profile_mode() const { return read_file(root_ / "captured-profile.mode"); }

 private:
  std::filesystem::path setting(std::string_view key, int from_run, std::string_view suffix) const {
    std::string name(key);
    if (from_run > 0) name += "@" + std::to_string(from_run);
    return root_ / "out" / (name + std::string(suffix));
  }

  ScratchDir root_;
  ScopedEnv system_root_env_;
  ScopedEnv tmpdir_env_;
};

}  // namespace kestrelvane::testing

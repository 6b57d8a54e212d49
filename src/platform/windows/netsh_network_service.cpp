#include "platform/windows/netsh_network_service.hpp"

#include <string>
#include <system_error>

#include "platform/private_file.hpp"
#include "platform/windows/netsh.hpp"
#include "platform/windows/netsh_readers.hpp"
#include "platform/windows/wlan_profile.hpp"

namespace kestrelvane::platform::windows {
namespace {

class NetshNetworkService final : public NetworkService {
 public:
  NetworkFacts read_facts() override {
    // All four runs come before any reading.
    NetshOutputs outputs;
    outputs.wlan_interfaces = run_netsh({"wlan", "show", "interfaces"});
    outputs.wlan_profiles = run_netsh({"wlan", "show", "profiles"});
    outputs.ipv4_interfaces = run_netsh({"interface", "ipv4", "show", "interfaces"});
    outputs.ipv4_addresses = run_netsh({"interface", "ipv4", "show", "addresses"});
    return read_network_facts(outputs);
  }

  std::vector<std::string> read_saved_wifi_profiles() override {
    return read_user_profiles(run_netsh({"wlan", "show", "profiles"}));
  }

  // Writes the profile to a file readable by this user only, has netsh add
  // it for the current user, and removes the file again whatever happened,
  // so the pass phrase lies on disk only for the add run.
  bool save_wifi_profile(std::string_view ssid, std::string_view pass_phrase) override {
    // Without a network shell the add run could not start: the pass phrase
    // is not written anywhere for nothing.
    if (!network_shell()) return false;
    const std::optional<std::filesystem::path> where = wlan_profile_path();
    if (!where) return false;
    const std::filesystem::path& path = *where;
    if (!write_private_file(path, wlan_profile_xml(ssid, pass_phrase))) return false;
    struct RemoveFile {
      const std::filesystem::path& path;
      ~RemoveFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    } remove_file{path};
    return run_netsh_action({"wlan", "add", "profile", wlan_profile_file_argument(path), "user=current"}).succeeded;
  }

  WifiActivation activate_wifi_profile(std::string_view name) override {
    const NetshAction run = run_netsh_action({"wlan", "connect", "name=" + std::string(name)});
    return WifiActivation{run.started, run.succeeded, run.error};
  }
};

}  // namespace

std::shared_ptr<NetworkService> make_netsh_network_service() { return std::make_shared<NetshNetworkService>(); }

}  // namespace kestrelvane::platform::windows

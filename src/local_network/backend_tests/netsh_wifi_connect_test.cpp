// The controller Wi-Fi connect through the network shell: the command as
// the page calls it, against a stand-in netsh.

#include <sys/inotify.h>
#include <unistd.h>

#include <future>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_network/backend_tests/netsh_state.hpp"
#include "local_network/controller_network.hpp"
#include "local_network/network_commands.hpp"
#include "local_network/pass_phrase.hpp"
#include "local_network/wifi_connect.hpp"
#include "platform/windows/netsh_network_service.hpp"
#include "platform/windows/netsh_readers.hpp"
#include "platform/windows/testing/fake_netsh.hpp"
#include "platform/windows/testing/netsh_fixtures.hpp"
#include "platform/windows/wlan_profile.hpp"

namespace kestrelvane::platform::windows {
namespace {

using local_network::controller_wifi_pass_phrase;
using local_network::ControllerWifiConnectResult;
using local_network::WifiConnectOutcome;
using local_network::WifiConnectPolling;

using ::testing::ElementsAre;
using namespace kestrelvane::testing;
using Args = std::vector<std::string>;

// --- connect_controller_wifi through the dispatcher and a stand-in netsh -----

const std::string HOME_ADDRESSES = ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5"));
const std::string CONTROLLER_ADDRESSES =
    ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Wi-Fi", "10.42.0.23"));
// Wi-Fi has joined but has just a self-assigned 169.254 address, as Windows gives when no DHCP
// lease arrives. It must not count as being on the controller's subnet.
const std::string LINK_LOCAL_ADDRESSES =
    ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Wi-Fi", "169.254.3.9"));

// The io_context is never run here, so an answer has to come from the handler's own thread and not
// from work posted to `runtime`. `managed` and `runtime` are declared before the dispatcher
// because its initializer uses both.
struct NetshWifiConnect : ::testing::Test {
  FakeNetsh netsh;
  boost::asio::io_context runtime;
  ManagedState managed;
  CommandDispatcher dispatcher{managed, runtime.get_executor()};

  void SetUp() override {
    // Ten polls, one millisecond apart, keep the timeout tests short. The read counts below rest
    // on the 10: one first state, ten polls and one final check make 12.
    local_network::register_network_commands(dispatcher, make_netsh_network_service(),
                                             WifiConnectPolling{std::chrono::milliseconds(1), 10});
    start_off_controller(netsh);
  }

  // The PC starts on another Wi-Fi with no controller profile saved.
  static void start_off_controller(const FakeNetsh& netsh) {
    netsh.reply(WLAN_INTERFACES, WIFI_ON_HOME_NETWORK);
    netsh.reply(WLAN_PROFILES, wlan_profiles({"Harbour Office 5G"}));
    netsh.reply(IPV4_INTERFACES, IPV4_INTERFACES_TABLE);
    netsh.reply(IPV4_ADDRESSES, HOME_ADDRESSES);
  }

  // The network state from the n-th state read on.
  void state_from(int read, const std::string& wifi, const std::string& addresses) {
    // One state read runs each of these two queries once, so giving both the same number makes
    // Wi-Fi and addresses change in the same read.
    netsh.reply(WLAN_INTERFACES, wifi, read);
    netsh.reply(IPV4_ADDRESSES, addresses, read);
  }

  // Makes the asynchronous command look synchronous: the responder fills a promise and the caller
  // blocks on its future, with no time limit. A rejected call comes back as an outcome with `ok`
  // false, not as an exception.
  Outcome call(json args = json::object()) {
    // The connect runs off the calling thread; its answer comes later.
    auto answer = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = answer->get_future();
    // The responder holds its own share of the promise, so the promise lasts as long as the
    // responder that another thread may still be using.
    Responder responder([answer](Outcome o) { answer->set_value(std::move(o)); });
    EXPECT_TRUE(dispatcher.invoke_handler("connect_controller_wifi", CallPayload{std::move(args)}, responder));
    return future.get();
  }

  // State reads made so far (each runs "wlan show interfaces" once).
  int state_reads() const { return netsh.count(WLAN_INTERFACES); }

  // The name carries the process id. Service and test run in one process, so the test can work out
  // the path before the connect and put something in its way.
  std::filesystem::path profile_file() const {
    return netsh.temp_dir() / ("kestrelvane-wlan-" + std::to_string(::getpid()) + ".xml");
  }
};

// The connect as the command makes it, through the network shell.
WifiConnectOutcome connect_controller_wifi(const std::optional<std::string>& profile_name) {
  // The default polling does no harm to the speed of the tests that use this: without a netsh they
  // end before a connect request, so no poll is waited for.
  return local_network::connect_controller_wifi(*make_netsh_network_service(), profile_name, WifiConnectPolling{});
}

TEST_F(NetshWifiConnect, AlreadyOnAControllerWifiRunsNothingElse) {
  // The SSID differs from the configured KestrelVane-Controllers and shares just its prefix, which
  // is enough to count as a controller's Wi-Fi.
  const std::string tank2 = crlf(wlan_interfaces(wlan_interface("Wi-Fi", "connected", "kestrelvane-tank2")));
  netsh.reply(WLAN_INTERFACES, tank2);
  const Outcome outcome = call();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "ALREADY_CONNECTED");
  EXPECT_EQ(outcome.value["reason"], nullptr);
  EXPECT_EQ(outcome.value["state"]["ssid"], "kestrelvane-tank2");
  // One state takes four queries: interfaces, profiles, IPv4 interfaces and IPv4 addresses. A
  // fifth run would mean that the connect went on after finding the PC already joined.
  EXPECT_EQ(netsh.runs().size(), 4u);  // the first state only
  EXPECT_EQ(netsh.count(WLAN_PROFILES), 1);
}

TEST_F(NetshWifiConnect, ConnectsASavedProfileAndPollsUntilOnTheSubnet) {
  netsh.reply(WLAN_PROFILES, wlan_profiles({"Harbour Office 5G", "kestrelvane-lab"}));
  // Joined at the second poll (third read), address from the third poll.
  state_from(3, WIFI_ON_CONTROLLER, LINK_LOCAL_ADDRESSES);
  state_from(4, WIFI_ON_CONTROLLER, CONTROLLER_ADDRESSES);

  const Outcome outcome = call({{"profileName", nullptr}});
  ASSERT_TRUE(outcome.ok) << outcome.value;
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(outcome.value["reason"], nullptr);
  // The controller's address comes first although the netsh text lists Ethernet before Wi-Fi, so
  // the order is the state's own and not that of the output.
  EXPECT_EQ(outcome.value["state"]["ipv4Addresses"], json({"10.42.0.23", "192.168.1.5"}));
  EXPECT_EQ(outcome.value["state"]["savedControllerProfile"], "kestrelvane-lab");
  EXPECT_EQ(state_reads(), 4);  // the first state and three polls
  // The action list leaves out the `show` queries, so this proves that a saved profile is used
  // without an `add profile` run.
  EXPECT_THAT(netsh.action_runs(), ElementsAre(Args{"wlan", "connect", "name=kestrelvane-lab"}));
  // The profile list is read afresh before connecting.
  EXPECT_EQ(netsh.runs()[4], (Args{"wlan", "show", "profiles"}));
}

// A missing, null or blank name means no preference, and the saved controller profile is taken. A
// given name is matched without regard to outer spaces or case, and netsh then gets the spelling
// from its own list.
TEST_F(NetshWifiConnect, ProfileNameChoosesOnlyTheSavedControllerProfile) {
  struct Case {
    json args;
    Args connect;
  } cases[] = {
      {json::object(), {"wlan", "connect", "name=kestrelvane-lab"}},
      {{{"profileName", nullptr}}, {"wlan", "connect", "name=kestrelvane-lab"}},
      {{{"profileName", "   "}}, {"wlan", "connect", "name=kestrelvane-lab"}},
      {{{"profileName", " KESTRELVANE-LAB "}}, {"wlan", "connect", "name=kestrelvane-lab"}},  // as listed
  };
  for (const Case& c : cases) {
    FakeNetsh fresh;  // a new log for each case
    start_off_controller(fresh);
    fresh.reply(WLAN_PROFILES, wlan_profiles({"Harbour Office 5G", "kestrelvane-lab"}));
    // Read 2 is the first poll, so each case connects without further waiting.
    fresh.reply(WLAN_INTERFACES, WIFI_ON_CONTROLLER, 2);
    fresh.reply(IPV4_ADDRESSES, CONTROLLER_ADDRESSES, 2);
    const Outcome outcome = call(c.args);
    EXPECT_EQ(outcome.value["status"], "CONNECTED") << c.args;
    EXPECT_THAT(fresh.action_runs(), ElementsAre(c.connect)) << c.args;
  }
}

// A number is refused while the arguments are read, ahead of even the first state, which is why
// the log stays empty. The value of a rejected outcome is the message itself.
TEST_F(NetshWifiConnect, UnreadableProfileNameIsRefusedBeforeAnythingRuns) {
  const Outcome outcome = call({{"profileName", 5}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_THAT(outcome.value.get<std::string>(), ::testing::StartsWith("invalid args `profileName`"));
  EXPECT_TRUE(netsh.runs().empty());
}

TEST_F(NetshWifiConnect, InstallsTheBuiltInProfileWhenNoneFits) {
  // A saved controller profile other than the one asked for is not used.
  netsh.reply(WLAN_PROFILES, wlan_profiles({"kestrelvane-lab"}));
  // Read 1 is the first state, off the controller; read 2 is the first poll and already finds the
  // PC joined with an address.
  state_from(2, WIFI_ON_CONTROLLER, CONTROLLER_ADDRESSES);

  const Outcome outcome = call({{"profileName", "KestrelVane-Controllers"}});
  ASSERT_TRUE(outcome.ok) << outcome.value;
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(state_reads(), 2);

  const std::string file = "filename=" + profile_file().string();
  // The order matters: netsh can connect by name only once the profile has been added.
  // `user=current` keeps the profile to this Windows user.
  EXPECT_THAT(netsh.action_runs(), ElementsAre(Args{"wlan", "add", "profile", file, "user=current"},
                                         Args{"wlan", "connect", "name=KestrelVane-Controllers"}));
  // The file netsh read: the profile with the build's pass phrase, private
  // to this user; gone after the call. Compared without printing it.
  const std::optional<std::string> captured = netsh.captured_profile();
  ASSERT_TRUE(captured.has_value());
  // A plain boolean check is used because EXPECT_EQ would print both texts, pass phrase included,
  // when they differ.
  EXPECT_TRUE(*captured == wlan_profile_xml(local_network::CONTROLLER_SSID, controller_wifi_pass_phrase()));
  // The comparison above builds its expectation with the same function as the service, so it can't
  // notice a key missing from both. This looks for the key itself, escaped as XML text requires.
  EXPECT_TRUE(captured->find("<keyMaterial>" + xml_escape(controller_wifi_pass_phrase()) +
                             "</keyMaterial>") != std::string::npos);
  // Owner read and write, nothing for group or others. The mode is compared as captured text,
  // hence the line break.
  EXPECT_EQ(netsh.captured_profile_mode(), "600\n");
  // `symlink_status` looks at the path itself. Following links would report a leftover dangling
  // link as absent.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(profile_file())));
  // The page never gets the pass phrase.
  EXPECT_TRUE(outcome.value.dump().find(controller_wifi_pass_phrase()) == std::string::npos);
}

TEST_F(NetshWifiConnect, FailedInstallAnswersNoSavedProfileWithTheFirstState) {
  netsh.exit_with(WLAN_ADD_PROFILE, 1);
  // The same four outputs that SetUp gives for the first read, turned into the expected state by
  // `state_of`.
  const NetshOutputs first{WIFI_ON_HOME_NETWORK, wlan_profiles({"Harbour Office 5G"}), IPV4_INTERFACES_TABLE,
                           HOME_ADDRESSES};
  // A second read would show the controller's Wi-Fi, so an answer equal to `first` proves that the
  // state was not read again after the failed install.
  state_from(2, WIFI_ON_CONTROLLER, CONTROLLER_ADDRESSES);  // never read

  const Outcome outcome = call();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "NO_SAVED_CONTROLLER_PROFILE");
  EXPECT_EQ(outcome.value["state"], state_of(first));
  EXPECT_EQ(netsh.count(WLAN_ADD_PROFILE), 1);
  EXPECT_EQ(netsh.count(WLAN_CONNECT), 0);
  // The add run did receive the file before it failed, so the check below shows that the file is
  // removed on the failure path too.
  EXPECT_TRUE(netsh.captured_profile().has_value());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(profile_file())));
}

TEST_F(NetshWifiConnect, UnwritableProfileFileAnswersNoSavedProfileWithoutAnAddRun) {
  // The directory is empty, so a plain `std::filesystem::remove` on this path would succeed. The
  // last check of the test catches such a removal.
  std::filesystem::create_directories(profile_file());  // something in the way that is not ours to remove
  const Outcome outcome = call();
  EXPECT_EQ(outcome.value["reason"], "NO_SAVED_CONTROLLER_PROFILE");
  EXPECT_EQ(netsh.count(WLAN_ADD_PROFILE), 0);
  EXPECT_TRUE(std::filesystem::is_directory(profile_file()));
}

TEST_F(NetshWifiConnect, ProfileFileNeverFollowsALinkAtItsPath) {
  const std::filesystem::path target = netsh.temp_dir() / "elsewhere.txt";
  write_file(target, "untouched");
  // Opening this path for writing in the ordinary way would follow the link and overwrite the
  // target with the profile and its pass phrase.
  std::filesystem::create_symlink(target, profile_file());

  const Outcome outcome = call();
  EXPECT_EQ(netsh.count(WLAN_ADD_PROFILE), 1);
  EXPECT_TRUE(netsh.captured_profile().has_value());  // netsh saw a regular file
  EXPECT_EQ(read_file(target), "untouched");
  // The link is gone as well: a regular file took its place for netsh to read and was then
  // deleted, while the target kept its text.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(profile_file())));
}

TEST_F(NetshWifiConnect, FailedConnectRequestAnswersWithAFreshState) {
  netsh.reply(WLAN_PROFILES, wlan_profiles({"KestrelVane-Controllers"}));
  netsh.exit_with(WLAN_CONNECT, 1);
  const std::string other_wifi = crlf(wlan_interfaces(wlan_interface("Wi-Fi", "connected", "Dock Guest")));
  // Read 2 shows a different network from the first state, so the SSID in the answer tells which
  // of the two reads was returned.
  state_from(2, other_wifi, HOME_ADDRESSES);

  const Outcome outcome = call();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "WLAN_CONNECT_FAILED");
  EXPECT_EQ(outcome.value["state"]["ssid"], "Dock Guest");
  // The first state and one read after the failure. A refused request can't lead to a join, so
  // waiting for one would be wasted time.
  EXPECT_EQ(state_reads(), 2);  // no polls
  EXPECT_THAT(netsh.action_runs(), ElementsAre(Args{"wlan", "connect", "name=KestrelVane-Controllers"}));
}

TEST_F(NetshWifiConnect, JoinedWithoutAnAddressIsConnectedAtTheFinalCheck) {
  netsh.reply(WLAN_PROFILES, wlan_profiles({"KestrelVane-Controllers"}));
  // From the first poll on the SSID is right, but the subnet condition is never met, so the polls
  // run out.
  state_from(2, WIFI_ON_CONTROLLER, LINK_LOCAL_ADDRESSES);

  const Outcome outcome = call();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(outcome.value["reason"], nullptr);
  EXPECT_EQ(outcome.value["state"]["hasControllerSubnet"], false);
  EXPECT_EQ(outcome.value["state"]["isControllerWifi"], true);
  // Polls ask for an address on the controller's subnet; the final check settles for the right
  // SSID. That is how the answer can be CONNECTED with `hasControllerSubnet` false.
  EXPECT_EQ(state_reads(), 12);  // the first state, ten polls, the final check
}

TEST_F(NetshWifiConnect, NeverJoiningTimesOutWithTheFinalState) {
  netsh.reply(WLAN_PROFILES, wlan_profiles({"KestrelVane-Controllers"}));
  // Reads 1 to 11 still show the home Wi-Fi and read 12 shows none. `wifiConnected` false in the
  // answer therefore comes from the final check and not from the last poll.
  state_from(12, WIFI_DISCONNECTED, HOME_ADDRESSES);  // the final check sees Wi-Fi gone

  const Outcome outcome = call();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "WIFI_CONNECT_TIMEOUT");
  EXPECT_EQ(outcome.value["state"]["wifiConnected"], false);
  EXPECT_EQ(state_reads(), 12);
  // The request is made once; the polls just watch and don't repeat it.
  EXPECT_EQ(netsh.count(WLAN_CONNECT), 1);
}

TEST_F(NetshWifiConnect, RejectsWhenTheConnectRunCannotStart) {
  netsh.reply(WLAN_PROFILES, wlan_profiles({"KestrelVane-Controllers"}));
  // The first profile query belongs to the first state and the second to the connect. After that
  // netsh can't be started, so the next run, `wlan connect`, fails to launch.
  netsh.disable_after(WLAN_PROFILES, 2);  // the profile query of the connect

  const Outcome outcome = call();
  EXPECT_FALSE(outcome.ok);
  // A netsh that runs and exits with 1 gives PROMPT_REQUIRED, but one that can't be launched
  // rejects the call, with the system's error text after the colon.
  EXPECT_EQ(outcome.value, "Unable to invoke Windows Wi-Fi connect: Permission denied");
  EXPECT_EQ(state_reads(), 1);
}

// With no network shell at all the pass phrase is never written to disk.
TEST(NetshWifiConnectWithoutNetsh, NoNetworkShellWritesNoProfileFile) {
  ScratchDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // Non-blocking, so that the read at the end returns at once when no event is queued instead of
  // waiting for one.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch also notices a file that is created and deleted again, which a look at the directory
  // afterwards would miss. IN_MOVED_TO covers a file written elsewhere and renamed into place.
  ASSERT_GE(::inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
  // Three ways to have no netsh: no SystemRoot value, a relative one, and an absolute directory
  // that doesn't contain the program.
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>("relative"),
                                                 std::optional<std::string>(tmp.path().string())}) {
    ScopedEnv env("SystemRoot", root);
    const WifiConnectOutcome outcome = connect_controller_wifi("KestrelVane-Controllers");
    // The outcome is a variant; a null pointer here means that the connect ended in its other
    // alternative, not in a result.
    const auto* result = std::get_if<ControllerWifiConnectResult>(&outcome);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(to_json(*result)["status"], "PROMPT_REQUIRED");
    EXPECT_EQ(to_json(*result)["reason"], "NO_SAVED_CONTROLLER_PROFILE");
    EXPECT_EQ(to_json(*result)["state"], state_of({}));
  }
  char events[4096];
  // With no event queued a non-blocking read returns -1. A file event would give a positive byte
  // count.
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "a file was made in the temporary directory";
  ::close(watch);
}

TEST(NetshWifiConnectWithoutNetsh, AnswersNoSavedProfileAndLeavesNoFile) {
  ScratchDir root;
  ScopedEnv system_root("SystemRoot", root.path().string());
  // One directory serves as system root and as temporary directory, so the emptiness check at the
  // end covers both places.
  ScopedEnv tmp("TMPDIR", root.path().string());
  const WifiConnectOutcome outcome = connect_controller_wifi(std::nullopt);
  const auto* result = std::get_if<ControllerWifiConnectResult>(&outcome);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(to_json(*result)["reason"], "NO_SAVED_CONTROLLER_PROFILE");
  EXPECT_EQ(to_json(*result)["state"], state_of({}));
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

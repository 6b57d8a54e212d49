// The network commands through NetworkManager, against a stand-in
// NetworkManager on a private bus (tests/support/fake-network-manager).

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_network/network_commands.hpp"
#include "local_network/network_state.hpp"
#include "local_network/pass_phrase.hpp"
#include "platform/linux/network_manager_service.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::platform {
namespace {

using json = kestrelvane::json;
using kestrelvane::testing::ScratchDir;

// The state derived from empty facts, made with the program's own functions so that the tests for
// a missing NetworkManager needn't spell out its members.
const json EMPTY_STATE = local_network::to_json(local_network::read_local_network_state(NetworkFacts{}));

// One stand-in NetworkManager on a private bus, for one test.
class FakeNetworkManager {
 public:
  // `bus_only`: the private bus without NetworkManager on it.
  explicit FakeNetworkManager(bool bus_only = false) {
    std::vector<std::string> args = {KV_FAKE_NETWORK_MANAGER};
    if (bus_only) args.emplace_back("--bus-only");
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so `args` must be complete before this loop
    // and must outlive the spawn call.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    int in = -1;
    int out = -1;
    // Without DO_NOT_REAP_CHILD GLib would leave no child for the destructor to wait for. Standard
    // input and output become pipes: one keeps the process alive, the other brings the bus
    // address.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &in, &out,
                                  nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    stdin_ = in;
    // The one line it prints once NetworkManager owns its name.
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out);
    // The read loop also stops at end of file, so a process that exits without printing leaves the
    // address empty. Waiting for the line means that a test can't reach the bus too early.
    if (address_.empty()) ADD_FAILURE() << "the stand-in NetworkManager did not start";
    if (!address_.empty()) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
  }
  // The order matters: closing the pipe is what tells the process to end, so waiting for it first
  // would block forever.
  ~FakeNetworkManager() {
    if (bus_) g_object_unref(bus_);
    if (stdin_ >= 0) ::close(stdin_);  // it ends when its input closes
    // The pid stays 0 when the spawn failed, and then there is no child to wait for.
    if (pid_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
  }

  const std::string& address() const { return address_; }

  // A call to the stand-in's own control methods; the text it answers.
  std::string control(const char* method, GVariant* args = nullptr) {
    GError* error = nullptr;
    // The control methods sit on a separate interface of the same bus name, beside the
    // NetworkManager API that the service uses. No reply type is demanded, since some methods
    // answer text and others needn't; the call gives up after 30 seconds.
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.NetworkManager", "/org/freedesktop",
                                                  "org.freedesktop.DBus.Mock", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return {};
    }
    std::string text;
    // A reply other than one string gives empty text, which suits calls made for their effect,
    // such as Advance.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
      const char* value = nullptr;
      // The `&s` format lends a pointer into the reply, so the text must be copied before the
      // reply is released.
      g_variant_get(reply, "(&s)", &value);
      text = value;
    }
    g_variant_unref(reply);
    return text;
  }

  // The whole scene travels as JSON text in one string argument, so new scene members need no
  // change to the D-Bus signature.
  void scenario(const json& scene) { control("Scenario", g_variant_new("(s)", scene.dump().c_str())); }
  void advance() { control("Advance"); }
  json activations() { return json::parse(control("Activations")); }
  // Gives JSON null when no connection of that name is saved, which the tests use to show that
  // nothing was installed.
  json saved_settings(const std::string& id) { return json::parse(control("SavedSettings", g_variant_new("(s)", id.c_str()))); }
  // Every saved connection of that name, in the listed order.
  json saved_connections(const std::string& id) {
    return json::parse(control("SavedConnections", g_variant_new("(s)", id.c_str())));
  }

 private:
  GPid pid_ = 0;
  int stdin_ = -1;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
};

// State 100 is NetworkManager's ACTIVATED, a device fully connected. Tests pass lower values for
// devices that are not, such as 50 while joining.
json wifi(const char* ssid, std::vector<std::string> addresses = {}, int state = 100) {
  json interface = {{"kind", "wifi"}, {"state", state}, {"addresses", addresses}};
  // A null pointer has to become JSON null explicitly; building a JSON string from it would read
  // through the null pointer.
  interface["ssid"] = ssid ? json(ssid) : json(nullptr);
  return interface;
}
json ethernet(std::vector<std::string> addresses, int state = 100) {
  return {{"kind", "ethernet"}, {"state", state}, {"addresses", addresses}};
}

// The four commands as the host registers them on Linux, with the poll
// interval's wait handed to the test.
struct Commands {
  boost::asio::io_context runtime;
  ManagedState managed;
  CommandDispatcher dispatcher{managed, runtime.get_executor()};
  std::function<void()> on_wait = [] {};
  // Atomic because the connect's thread counts while the test's thread reads.
  std::atomic<int> waits{0};

  Commands(std::shared_ptr<NetworkService> service, std::function<bool()> open_settings = open_wifi_settings) {
    local_network::WifiConnectPolling polling;
    // The lambda keeps a pointer to this object, so a `Commands` must stay where it is and outlive
    // any connect it has started.
    polling.wait = [this](std::chrono::milliseconds interval) {
      // Checks the interval the program would really wait, half a second by default, without
      // spending that time.
      EXPECT_EQ(interval, std::chrono::milliseconds(500));
      ++waits;
      on_wait();
    };
    local_network::register_network_commands(dispatcher, std::move(service), polling, std::move(open_settings));
  }

  // Starts a call; the future holds its answer.
  std::future<Outcome> start(const std::string& name, json args = json::object()) {
    // Shared between this function and the responder, because `start` returns while the connect
    // may still be running.
    auto answer = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = answer->get_future();
    Responder responder([answer](Outcome outcome) { answer->set_value(std::move(outcome)); });
    EXPECT_TRUE(dispatcher.invoke_handler(name, CallPayload{std::move(args)}, responder));
    return future;
  }
  Outcome call(const std::string& name, json args = json::object()) { return start(name, std::move(args)).get(); }
  json state() { return call("get_local_network_state").value; }
};

struct NetworkManagerState : ::testing::Test {
  FakeNetworkManager nm;
  Commands commands{make_network_manager_service(nm.address())};
};

TEST_F(NetworkManagerState, NoWifiInterface) {
  // With no Wi-Fi device at all, the address list still holds the Ethernet address, and the
  // configured SSID and provisioned password are reported as usual.
  nm.scenario({{"interfaces", {ethernet({"192.168.1.5"})}}});
  const json state = commands.state();
  EXPECT_EQ(state["wifiConnected"], false);
  EXPECT_EQ(state["ssid"], nullptr);
  EXPECT_EQ(state["isControllerWifi"], false);
  EXPECT_EQ(state["ipv4Addresses"], json({"192.168.1.5"}));
  EXPECT_EQ(state["configuredSsid"], "KestrelVane-Controllers");
  EXPECT_EQ(state["available"], true);
  EXPECT_EQ(state["hasProvisionedPassword"], true);
}

TEST_F(NetworkManagerState, OnAnotherWifi) {
  nm.scenario({{"interfaces", {wifi("Harbour Office 5G", {"192.168.1.23"})}}, {"saved", {"Harbour Office 5G"}}});
  const json state = commands.state();
  EXPECT_EQ(state["wifiConnected"], true);
  EXPECT_EQ(state["ssid"], "Harbour Office 5G");
  EXPECT_EQ(state["isControllerWifi"], false);
  EXPECT_EQ(state["hasControllerSubnet"], false);
  // A profile is saved, but its name is not a controller's, so it isn't offered.
  EXPECT_EQ(state["savedControllerProfile"], nullptr);
}

TEST_F(NetworkManagerState, OnTheControllersWifi) {
  nm.scenario({{"interfaces", {wifi("KestrelVane-Controllers", {"10.42.0.23"})}}, {"saved", {"KestrelVane-Controllers"}}});
  const json state = commands.state();
  EXPECT_EQ(state, json::parse(R"({"available":true,"wifiConnected":true,"ssid":"KestrelVane-Controllers",
    "savedControllerProfile":"KestrelVane-Controllers","configuredSsid":"KestrelVane-Controllers",
    "hasProvisionedPassword":true,"ipv4Addresses":["10.42.0.23"],"hasControllerSubnet":true,"isControllerWifi":true})"));
  // The members in their order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "wifiConnected", "ssid", "savedControllerProfile",
                                            "configuredSsid", "hasProvisionedPassword", "ipv4Addresses",
                                            "hasControllerSubnet", "isControllerWifi"}));
}

TEST_F(NetworkManagerState, OnAPrefixedControllerWifi) {
  // The capitals in the prefix show that it is matched without regard to case, while the SSID is
  // reported as the network spells it.
  nm.scenario({{"interfaces", {wifi("KESTRELVANE-tank2", {"10.42.0.40"})}}});
  const json state = commands.state();
  EXPECT_EQ(state["ssid"], "KESTRELVANE-tank2");
  EXPECT_EQ(state["isControllerWifi"], true);
}

TEST_F(NetworkManagerState, WifiStillJoiningIsNotConnected) {
  // Associating (device state CONFIG): no SSID yet, and its address not listed.
  nm.scenario({{"interfaces", {wifi(nullptr, {"10.42.0.23"}, 50), ethernet({"192.168.1.5"})}}});
  const json state = commands.state();
  EXPECT_EQ(state["wifiConnected"], false);
  EXPECT_EQ(state["ipv4Addresses"], json({"192.168.1.5"}));
}

TEST_F(NetworkManagerState, SeveralInterfacesInAddressPriority) {
  nm.scenario({{"interfaces",
                {ethernet({"192.168.1.5", "127.0.0.1"}), wifi("KestrelVane-Controllers", {"10.42.0.23", "192.168.1.5"}),
                 ethernet({"10.42.0.77"}, 30), ethernet({"192.168.100.7", "10.42.0.99"})}}});
  const json state = commands.state();
  EXPECT_EQ(state["ipv4Addresses"], json({"10.42.0.23", "10.42.0.99", "192.168.100.7", "192.168.1.5"}));
  EXPECT_EQ(state["hasControllerSubnet"], true);
}

TEST_F(NetworkManagerState, SavedControllerProfile) {
  nm.scenario({{"interfaces", {wifi("Home")}},
               {"saved",
                {"Home", "kestrelvane-a", json{{"id", "KestrelVane-Wired"}, {"type", "802-3-ethernet"}},
                 "KESTRELVANE-CONTROLLERS"}}});
  // The full name wins over `kestrelvane-a`, which is listed earlier but matches by prefix alone,
  // and case doesn't matter. The wired entry is passed over because of its type.
  EXPECT_EQ(commands.state()["savedControllerProfile"], "KESTRELVANE-CONTROLLERS");
}

TEST_F(NetworkManagerState, NoSavedControllerProfile) {
  // The wired connection has a fitting name, but its type rules it out, so no profile is left to
  // report.
  nm.scenario({{"interfaces", {wifi("Home")}}, {"saved", {"Home", json{{"id", "kestrelvane-wired"}, {"type", "802-3-ethernet"}}}}});
  EXPECT_EQ(commands.state()["savedControllerProfile"], nullptr);
}

// The PC on another Wi-Fi; what the connect finds and how the PC joins.
struct NetworkManagerConnect : NetworkManagerState {
  void start_at_home(const json& saved, const json& join) {
    nm.scenario({{"interfaces", {wifi("Home", {"192.168.1.23"}), ethernet({"192.168.1.5"})}}, {"saved", saved}, {"join", join}});
    commands.on_wait = [this] { nm.advance(); };
  }
  Outcome connect(json profile_name = nullptr) { return commands.call("connect_controller_wifi", {{"profileName", profile_name}}); }
};

TEST_F(NetworkManagerConnect, AlreadyOnTheControllersWifiDoesNothingElse) {
  nm.scenario({{"interfaces", {wifi("kestrelvane-tank2", {"10.42.0.40"})}}});
  const Outcome outcome = connect("KestrelVane-Controllers");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "ALREADY_CONNECTED");
  EXPECT_EQ(outcome.value["reason"], nullptr);
  EXPECT_EQ(outcome.value["state"]["ssid"], "kestrelvane-tank2");
  // No activation was requested, although the profile asked for is not the network the PC is on:
  // any controller Wi-Fi will do.
  EXPECT_EQ(nm.activations(), json::array());
  EXPECT_EQ(commands.waits, 0);
}

TEST_F(NetworkManagerConnect, SavedProfileJoinedAtOnce) {
  start_at_home({"Home", "kestrelvane-tank2"}, {{"after", 0}});
  const Outcome outcome = connect();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(outcome.value["reason"], nullptr);
  EXPECT_EQ(outcome.value["state"]["ssid"], "kestrelvane-tank2");
  EXPECT_EQ(outcome.value["state"]["ipv4Addresses"], json({"10.42.0.23", "192.168.1.5"}));
  // The saved profile by its listed name, on the Wi-Fi interface; nothing saved anew.
  EXPECT_EQ(nm.activations(), json::parse(R"([["kestrelvane-tank2", "/org/freedesktop/NetworkManager/Devices/dev0"]])"));
  EXPECT_EQ(nm.saved_settings("KestrelVane-Controllers"), nullptr);
  // A wait comes before the first poll too, so even an immediate join costs one.
  EXPECT_EQ(commands.waits, 1);  // the first poll
}

TEST_F(NetworkManagerConnect, ProfileNameInOtherCaseUsesTheListedName) {
  start_at_home({"KestrelVane-Controllers"}, {{"after", 0}});
  // An assertion, because the next line indexes into the activations and needs at least one.
  ASSERT_EQ(connect("  kestrelvane-controllers ").value["status"], "CONNECTED");
  EXPECT_EQ(nm.activations()[0][0], "KestrelVane-Controllers");
}

TEST_F(NetworkManagerConnect, NoSavedProfileSavesTheBuiltInOne) {
  start_at_home({"Home"}, {{"after", 0}});
  const Outcome outcome = connect("KestrelVane-Controllers");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(outcome.value["state"]["ssid"], "KestrelVane-Controllers");
  EXPECT_EQ(outcome.value["state"]["savedControllerProfile"], "KestrelVane-Controllers");
  // The new profile is activated under its own name, so saving it comes before the activation.
  EXPECT_EQ(nm.activations()[0][0], "KestrelVane-Controllers");

  const json saved = nm.saved_settings("KestrelVane-Controllers");
  // Stops here if nothing was saved; the lines below look up members of this object.
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["connection"]["type"], "802-11-wireless");
  // The PC must not join the controller's Wi-Fi by itself whenever it is in range; it does so when
  // the user asks.
  EXPECT_EQ(saved["connection"]["autoconnect"], false);
  // NetworkManager's `user:` entry limits the connection to the named account, so other users of
  // the PC don't get it.
  EXPECT_EQ(saved["connection"]["permissions"], json({std::string("user:") + g_get_user_name()}));
  const std::string ssid = "KestrelVane-Controllers";
  // NetworkManager takes an SSID as raw bytes and not as text, so the expected value is a list of
  // byte numbers.
  EXPECT_EQ(saved["802-11-wireless"]["ssid"], json(std::vector<int>(ssid.begin(), ssid.end())));
  EXPECT_EQ(saved["802-11-wireless"]["mode"], "infrastructure");
  EXPECT_EQ(saved["802-11-wireless-security"]["key-mgmt"], "wpa-psk");
  // Flag 0 means that NetworkManager stores the key itself, so the activation doesn't depend on a
  // secret agent or a prompt for it.
  EXPECT_EQ(saved["802-11-wireless-security"]["psk-flags"], 0);
  // Compared without printing it.
  EXPECT_TRUE(saved["802-11-wireless-security"]["psk"] == local_network::controller_wifi_pass_phrase());
}

TEST_F(NetworkManagerConnect, OtherProfileNamedSavesTheBuiltInOne) {
  start_at_home({"kestrelvane-tank2"}, {{"after", 0}});
  // The saved `kestrelvane-tank2` is not used in place of the name asked for, and
  // `kestrelvane-tank9` is not created; the built-in profile takes over.
  ASSERT_EQ(connect("kestrelvane-tank9").value["status"], "CONNECTED");
  EXPECT_EQ(nm.activations()[0][0], "KestrelVane-Controllers");
  EXPECT_TRUE(nm.saved_settings("KestrelVane-Controllers").is_object());
}

TEST_F(NetworkManagerConnect, EveryInstallReplacesTheSavedBuiltInProfile) {
  // A profile name that the search does not find makes every connect install
  // the built-in profile; the join is refused so that the PC stays off the
  // access point for the next connect.
  struct Case {
    const char* what;
    json saved;
  };
  // Differs from the built-in profile in its autoconnect setting and pass phrase, so the checks
  // below can tell a replaced connection from one left as it was.
  const json stale = {{"id", "KestrelVane-Controllers"},
                      {"settings",
                       {{"connection", {{"autoconnect", true}}},
                        {"802-11-wireless-security", {{"key-mgmt", "wpa-psk"}, {"psk", "an-older-pass-phrase"}}}}}};
  for (const Case& c : {Case{"none saved before", json{"Home"}}, Case{"an older one saved", json{"Home", stale}}}) {
    SCOPED_TRACE(c.what);
    FakeNetworkManager site;
    Commands calls{make_network_manager_service(site.address())};
    site.scenario({{"interfaces", {wifi("Home", {"192.168.1.23"})}}, {"saved", c.saved}, {"join", {{"refuse", true}}}});
    // Three installs in a row: if each one added a connection, the count below would be 3, or 4
    // with the older one.
    for (int i = 0; i < 3; ++i) {
      const Outcome outcome = calls.call("connect_controller_wifi", {{"profileName", "kestrelvane-tank9"}});
      ASSERT_TRUE(outcome.ok);
      EXPECT_EQ(outcome.value["reason"], "WLAN_CONNECT_FAILED");
    }
    const json saved = site.saved_connections("KestrelVane-Controllers");
    // NetworkManager allows several connections with the same name, so saving without a look at
    // the existing ones would add duplicates. The assertion also guards the `saved[0]` lookups.
    ASSERT_EQ(saved.size(), 1u) << "one saved controller connection, not one per install";
    EXPECT_EQ(saved[0]["connection"]["autoconnect"], false);
    EXPECT_EQ(saved[0]["connection"]["permissions"], json({std::string("user:") + g_get_user_name()}));
    EXPECT_EQ(saved[0]["802-11-wireless-security"]["psk-flags"], 0);
    // Compared without printing it.
    EXPECT_TRUE(saved[0]["802-11-wireless-security"]["psk"] == local_network::controller_wifi_pass_phrase());
    const json activations = site.activations();
    // One activation per connect shows that the install ran through to the request each time and
    // didn't stop at the profile already there.
    ASSERT_EQ(activations.size(), 3u);
    for (const json& activation : activations) EXPECT_EQ(activation[0], "KestrelVane-Controllers");
  }
}

TEST_F(NetworkManagerConnect, JoinedAfterSomePolls) {
  start_at_home({"KestrelVane-Controllers"}, {{"after", 3}});
  const Outcome outcome = connect();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(outcome.value["state"]["hasControllerSubnet"], true);
  // Two polls still find the home Wi-Fi. The third sees the PC joined with an address, and polling
  // ends there.
  EXPECT_EQ(commands.waits, 3);
}

TEST_F(NetworkManagerConnect, JoinedWithoutAnAddressIsConnectedAtTheFinalCheck) {
  start_at_home({"KestrelVane-Controllers"}, {{"after", 2}, {"address", nullptr}});
  const Outcome outcome = connect();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "CONNECTED");
  EXPECT_EQ(outcome.value["state"]["isControllerWifi"], true);
  EXPECT_EQ(outcome.value["state"]["hasControllerSubnet"], false);
  // The PC has joined by the second poll, but without an address the polls go on to the tenth. The
  // final check then accepts the SSID alone, and follows without an eleventh wait.
  EXPECT_EQ(commands.waits, 10);
}

TEST_F(NetworkManagerConnect, RefusedRequestIsWlanConnectFailed) {
  start_at_home({"KestrelVane-Controllers"}, {{"refuse", true}});
  const Outcome outcome = connect();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "WLAN_CONNECT_FAILED");
  EXPECT_EQ(outcome.value["state"]["ssid"], "Home");
  // A refused activation is answered at once, with no polling for a join that was never started.
  EXPECT_EQ(commands.waits, 0);
}

TEST_F(NetworkManagerConnect, NeverJoiningTimesOut) {
  // A null `after` means that the request is accepted but the join never happens, which sets this
  // apart from a refusal.
  start_at_home({"KestrelVane-Controllers"}, {{"after", nullptr}});
  const Outcome outcome = connect();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "WIFI_CONNECT_TIMEOUT");
  EXPECT_EQ(outcome.value["state"]["ssid"], "Home");
  // The polls are used up before the final check decides, so the user gets a prompt after about
  // five seconds at the real interval of 500 ms.
  EXPECT_EQ(commands.waits, 10);
}

TEST_F(NetworkManagerConnect, ConnectNeverHoldsUpTheCallingThread) {
  start_at_home({"KestrelVane-Controllers"}, {{"after", 1}});
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;
  // Holds the connect inside its first wait until the test lets go. The captured locals stay valid
  // because the test waits for the answer before it returns.
  commands.on_wait = [&] {
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    // The wait gives up the mutex while it blocks, so the test's thread can take it to set
    // `released`. That flag stays true, so a further wait would pass straight through.
    changed.wait(lock, [&] { return released; });
    nm.advance();
  };
  // If the connect ran on this thread, this line would never return, since the release comes
  // further down.
  std::future<Outcome> answer = commands.start("connect_controller_wifi", {{"profileName", nullptr}});
  {
    // The dispatcher has returned while the connect waits for its first poll;
    // a state read meanwhile is answered.
    std::unique_lock lock(mutex);
    // The condition covers both orders: if the connect reached its wait first, `waiting` is
    // already true and this doesn't block.
    changed.wait(lock, [&] { return waiting; });
  }
  EXPECT_EQ(commands.state()["ssid"], "Home");
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that the change can't fall between the connect's check of the flag
    // and its going to sleep, which would lose the notification.
    released = true;
  }
  changed.notify_all();
  EXPECT_EQ(answer.get().value["status"], "CONNECTED");
}

TEST(NetworkManagerAbsent, BusWithoutNetworkManagerAnswersAsToday) {
  // The bus works but nobody owns NetworkManager's name, so calls fail at the service and not at
  // the connection.
  FakeNetworkManager bus(/*bus_only=*/true);
  Commands commands{make_network_manager_service(bus.address())};
  EXPECT_EQ(commands.state(), EMPTY_STATE);
  const Outcome outcome = commands.call("connect_controller_wifi", {{"profileName", "KestrelVane-Controllers"}});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "NO_SAVED_CONTROLLER_PROFILE");
  // The answer is a normal result and not a rejection: the page gets the empty state and a prompt,
  // the same as when no profile could be installed.
  EXPECT_EQ(outcome.value["state"], EMPTY_STATE);
  EXPECT_EQ(commands.waits, 0);
}

TEST(NetworkManagerAbsent, NoBusAtAllAnswersAsToday) {
  ScratchDir dir;
  // Among these are a socket path where nothing listens and text that is no D-Bus address at all.
  // Each must end in the empty state and not in an error.
  for (const std::string& address : {std::string(), "unix:path=" + (dir / "no-bus").string(), std::string("nonsense")}) {
    Commands commands{make_network_manager_service(address)};
    EXPECT_EQ(commands.state(), EMPTY_STATE);
    EXPECT_EQ(commands.call("connect_controller_wifi", {{"profileName", nullptr}}).value["reason"],
              "NO_SAVED_CONTROLLER_PROFILE");
  }
}

TEST(NetworkManagerAbsent, SystemServiceFollowsTheSystemBusAddress) {
  FakeNetworkManager nm;
  nm.scenario({{"interfaces", {wifi("KestrelVane-Controllers", {"10.42.0.23"})}}});
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", nm.address().c_str(), 1), 0);
  Commands commands{make_system_network_service()};
  EXPECT_EQ(commands.state()["isControllerWifi"], true);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace kestrelvane::platform

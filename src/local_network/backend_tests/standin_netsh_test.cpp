// The network commands over the network shell, as the page calls them, with
// netsh.exe replaced by the stand-in program under Wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <boost/asio/io_context.hpp>

#include "lib/command_dispatcher.hpp"
#include "local_network/network_commands.hpp"
#include "platform/network_service.hpp"
#include "platform/windows/netsh.hpp"
#include "platform/windows/testing/netsh_fixtures.hpp"
#include "platform/windows/testing/wine_test_support.hpp"

namespace kestrelvane::platform::windows {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::standin_path;
using testing::write_file;

// The network shell replaced by the stand-in: %SystemRoot%\System32\netsh.exe
// of a scratch folder, answering from prepared files.
class StandInNetsh : public ::testing::Test {
 protected:
  // The fixture's members are built before this runs, so SystemRoot already names the scratch
  // folder. The copy has to be called netsh.exe and sit in System32, because that is the path the
  // code under test builds from SystemRoot.
  void SetUp() override {
    std::filesystem::create_directories(root / "System32");
    std::filesystem::copy_file(standin_path(), root / "System32" / "netsh.exe");
    std::filesystem::create_directories(answers.path());
  }
  // The file names are the arguments joined by spaces, so "wlan show interfaces" is answered from
  // "wlan show interfaces.out" with the code in "wlan show interfaces.exit". Both have to be
  // written before the command under test starts.
  void answer(const std::string& args, const std::string& output, int exit_code = 0) {
    write_file(answers / (args + ".out"), output);
    write_file(answers / (args + ".exit"), std::to_string(exit_code));
  }
  // Each run is one line of the log with its arguments joined by bars. A line counts once its
  // newline is there: "a|b\nc|d\n" gives "a|b" and "c|d", while a tail without a newline is left
  // out.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::string log = read_file(answers / "calls.log");
    for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(log.substr(start, end - start));
    }
    return lines;
  }
  // Starts a call on `dispatcher`; the future holds its answer.
  static std::future<Outcome> start(CommandDispatcher& dispatcher, const std::string& command,
                                    json args = json::object()) {
    // The callback shares ownership of the promise, so the promise outlives this function when the
    // answer comes later from another thread. It can be fulfilled once; a second answer would make
    // set_value throw.
    auto answer = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = answer->get_future();
    Responder responder([answer](Outcome o) { answer->set_value(std::move(o)); });
    EXPECT_TRUE(dispatcher.invoke_handler(command, CallPayload{std::move(args)}, responder));
    return future;
  }
  // Builds a fresh dispatcher for the call and blocks until its answer arrives. The io_context is
  // never run here, so an answer that had to pass through it would not come, and the wait would
  // end in the "no answer" rejection after two minutes.
  Outcome call(const std::string& command, json args = json::object()) {
    boost::asio::io_context runtime;
    ManagedState state;
    CommandDispatcher dispatcher(state, runtime.get_executor());
    // The desktop's network service here is the network shell.
    local_network::register_network_commands(dispatcher, make_system_network_service(),
                                             local_network::WifiConnectPolling{0ms, 1});
    std::future<Outcome> answer = start(dispatcher, command, std::move(args));
    if (answer.wait_for(120s) != std::future_status::ready) return Outcome::reject("no answer");
    return answer.get();
  }

  testing::TempDir root;
  testing::TempDir answers;
  // The declaration order matters: the folders come first, then their paths as text, then the
  // environment overrides that take pointers to those texts. Destruction runs the other way, so
  // the overrides end while the texts and folders still exist.
  const std::string root_text = root.path().string();
  const std::string answers_text = answers.path().string();
  testing::ScopedEnv system_root{"SystemRoot", &root_text};
  // The child process inherits this variable and finds its prepared answers, and the place for its
  // call log, through it.
  testing::ScopedEnv answers_dir{"KV_FAKE_NETSH_DIR", &answers_text};
};

TEST_F(StandInNetsh, QueryOutputIsDecodedAsUtf8WithReplacement) {
  EXPECT_EQ(netsh_path(), root.path() / "System32" / "netsh.exe");
  // The lone byte E9 is not valid UTF-8 and becomes the replacement character EF BF BD. The pairs
  // C3 A9 are valid and have to come through unchanged, as do the line endings.
  answer("wlan show interfaces", "SSID : Caf\xE9\r\nName : \xC3\xA9t\xC3\xA9\r\n", 1);
  EXPECT_EQ(run_netsh({"wlan", "show", "interfaces"}), "SSID : Caf\xEF\xBF\xBD\r\nName : \xC3\xA9t\xC3\xA9\r\n")
      << "exit code 1 is not looked at";
  EXPECT_EQ(calls(), std::vector<std::string>{"wlan|show|interfaces"});
}

TEST_F(StandInNetsh, NetworkStateCommandRunsTheFourQueries) {
  using namespace kestrelvane::testing;
  answer("wlan show interfaces", WIFI_ON_CONTROLLER);
  answer("wlan show profiles", wlan_profiles({"Harbour Office 5G", "KestrelVane-Controllers"}));
  answer("interface ipv4 show interfaces", IPV4_INTERFACES_TABLE);
  answer("interface ipv4 show addresses",
         ipv4_addresses(ipv4_section("Ethernet", "192.168.1.5") + ipv4_section("Wi-Fi", "10.42.0.23")));
  const Outcome outcome = call("get_local_network_state");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value,
            json::parse(R"({"available":true,"wifiConnected":true,"ssid":"KestrelVane-Controllers",)"
                        R"("savedControllerProfile":"KestrelVane-Controllers","configuredSsid":"KestrelVane-Controllers",)"
                        R"("hasProvisionedPassword":true,"ipv4Addresses":["10.42.0.23","192.168.1.5"],)"
                        R"("hasControllerSubnet":true,"isControllerWifi":true})"));
  // The log is compared as a sequence, so running the queries in another order, or one of them
  // twice, fails here.
  EXPECT_EQ(calls(), (std::vector<std::string>{"wlan|show|interfaces", "wlan|show|profiles",
                                               "interface|ipv4|show|interfaces", "interface|ipv4|show|addresses"}));
}

// An event of this process that the stand-in opens by name.
struct NamedEvent {
  // Manual reset keeps the event signalled once set, so a wait that begins afterwards still
  // passes. The handle is null when creation fails, which the test has to check before relying on
  // it.
  explicit NamedEvent(const std::wstring& name) : handle(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
  ~NamedEvent() {
    if (handle) CloseHandle(handle);
  }
  HANDLE handle;
};

TEST_F(StandInNetsh, AHangingNetshNeverHoldsUpTheWindowsThread) {
  using namespace kestrelvane::testing;
  answer("wlan show interfaces", WIFI_ON_CONTROLLER);
  const std::wstring name = L"kv-netsh-hold-" + std::to_wstring(GetCurrentProcessId());
  write_file(answers / "wlan show interfaces.hold", std::string(name.begin(), name.end()));
  NamedEvent started(name + L"-started");
  NamedEvent release(name + L"-release");
  ASSERT_TRUE(started.handle && release.handle);

  // The dispatcher as the window's thread calls it.
  boost::asio::io_context runtime;
  // The state and the runtime are declared before the dispatcher that is built on them, so they
  // are destroyed after it.
  ManagedState state;
  CommandDispatcher dispatcher(state, runtime.get_executor());
  local_network::register_network_commands(dispatcher, make_system_network_service(),
                                           local_network::WifiConnectPolling{0ms, 1});
  // Another command the window's thread answers itself.
  dispatcher.add_inline("answer_at_once", [](ArgReader&) { return Outcome::resolve(true); });
  std::future<Outcome> network_state = start(dispatcher, "get_local_network_state");
  // The netsh run cannot end before the test lets it go, so a read that has
  // already been answered here ran on the calling thread until netsh's limit.
  EXPECT_EQ(network_state.wait_for(0s), std::future_status::timeout) << "the state read ran on the calling thread";

  // While netsh hangs, the window's thread is back and answers another call.
  ASSERT_EQ(WaitForSingleObject(started.handle, 120'000), WAIT_OBJECT_0) << "the stand-in never ran";
  std::future<Outcome> inline_call = start(dispatcher, "answer_at_once");
  // A wait of zero passes only if the handler had already answered when start() returned, that is,
  // on the calling thread.
  ASSERT_EQ(inline_call.wait_for(0s), std::future_status::ready) << "an inline call waited for netsh";
  EXPECT_EQ(inline_call.get().value, true);

  // The state is answered from the run that was let go, not one cut off.
  SetEvent(release.handle);
  ASSERT_EQ(network_state.wait_for(120s), std::future_status::ready);
  const Outcome outcome = network_state.get();
  ASSERT_TRUE(outcome.ok);
  // Only the Wi-Fi query has a prepared answer in this test, so the SSID is the field that shows
  // the released run was read.
  EXPECT_EQ(outcome.value["ssid"], "KestrelVane-Controllers");
}

TEST_F(StandInNetsh, MissingNetshCountsAsEmpty) {
  // SystemRoot still points at the scratch folder, so the lookup goes to a path where the program
  // no longer is.
  std::filesystem::remove(root / "System32" / "netsh.exe");
  EXPECT_EQ(run_netsh({"wlan", "show", "interfaces"}), "");
  EXPECT_EQ(calls(), std::vector<std::string>{}) << "nothing else was started in its place";
  const Outcome outcome = call("get_local_network_state");
  // A machine without the network shell is reported as a normal state with nothing connected, not
  // as a rejected command.
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["ipv4Addresses"], json::array());
  EXPECT_EQ(outcome.value["wifiConnected"], false);
}

TEST_F(StandInNetsh, ConnectInstallsTheBuiltInProfileFromATemporaryFile) {
  using namespace kestrelvane::testing;
  // The listing holds no controller profile and the call below names none, which leaves the
  // built-in profile as the one to install. The interface answer stays disconnected however often
  // it is read, so the attempt ends in the timeout reason.
  answer("wlan show interfaces", WIFI_DISCONNECTED);
  answer("wlan show profiles", wlan_profiles({"Harbour Office 5G"}));
  const Outcome outcome = call("connect_controller_wifi", {{"profileName", nullptr}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value["status"], "PROMPT_REQUIRED");
  EXPECT_EQ(outcome.value["reason"], "WIFI_CONNECT_TIMEOUT");

  std::vector<std::string> add;
  for (const std::string& line : calls()) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind("wlan|add|profile|", 0) == 0) add.push_back(line);
  }
  ASSERT_EQ(add.size(), 1u);
  const std::string prefix = "wlan|add|profile|filename=";
  ASSERT_EQ(add[0].rfind(prefix, 0), 0u) << add[0];
  // 13 is the length of "|user=current": one bar and twelve characters. Taking the prefix and
  // these 13 characters off the line leaves the path of the profile file.
  ASSERT_EQ(add[0].substr(add[0].size() - 13), "|user=current");
  const std::filesystem::path file = add[0].substr(prefix.size(), add[0].size() - prefix.size() - 13);
  EXPECT_EQ(file.filename(), "kestrelvane-wlan-" + std::to_string(GetCurrentProcessId()) + ".xml");
  // The temporary folder's path may end in a backslash while parent_path() gives none, so both
  // sides get one before they are compared.
  auto folder = [](std::filesystem::path path) {
    std::wstring text = path.wstring();
    if (!text.empty() && text.back() != L'\\') text += L'\\';
    return text;
  };
  EXPECT_EQ(folder(file.parent_path()), folder(std::filesystem::temp_directory_path()));
  EXPECT_FALSE(std::filesystem::exists(file)) << "the profile file must be gone after the call";

  // The temporary file is gone by now, so its content is checked through the copy kept in the
  // answers folder.
  const std::string profile = read_file(answers / "profile.xml");
  // The profile has to reach netsh with bare line feeds. A text-mode stream on Windows would write
  // a carriage return before each of them, and the next check would fail.
  EXPECT_EQ(std::count(profile.begin(), profile.end(), '\n'), 11);
  EXPECT_EQ(profile.find('\r'), std::string::npos);
  EXPECT_NE(profile.find("<name>KestrelVane-Controllers</name>"), std::string::npos);
  EXPECT_NE(calls().end(), std::find(calls().begin(), calls().end(), "wlan|connect|name=KestrelVane-Controllers"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

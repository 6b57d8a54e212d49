// The Wi-Fi settings command over the Windows shell's launcher, as the page
// calls it.

#include <gtest/gtest.h>

#include "local_network/backend_tests/network_command_call.hpp"
#include "platform/uri_launcher.hpp"
#include "platform/windows/testing/wine_test_support.hpp"

namespace kestrelvane::platform::windows {
namespace {

Outcome open_wifi_settings() { return kestrelvane::testing::call_inline_network_command("open_windows_wifi_settings"); }

// Registers the stand-in as the handler of the "ms-settings" scheme, and
// removes it again. Written through the merged classes view, which every
// version of the shell reads.
class SettingsHandler {
 public:
  SettingsHandler(const std::wstring& event_name, const std::filesystem::path& record) {
    const std::wstring command = L"\"" + testing::standin_path().wstring() + L"\" uri " + event_name + L" \"" +
                                 record.wstring() + L"\" \"%1\"";
    HKEY scheme = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &scheme, nullptr);
    // A key counts as a URI scheme because a value named "URL Protocol" exists. Its data is empty,
    // so the size covers just the terminator.
    RegSetValueExW(scheme, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    HKEY open = nullptr;
    RegCreateKeyExW(scheme, L"shell\\open\\command", 0, nullptr, 0, KEY_WRITE, nullptr, &open, nullptr);
    // A null value name writes the key's default value, which is where the shell looks for the
    // command. The size is in bytes and includes the terminating zero.
    RegSetValueExW(open, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(open);
    RegCloseKey(scheme);
  }
  // Removes the scheme with its subkeys, since the test without a handler needs the scheme to be
  // unregistered.
  ~SettingsHandler() { RegDeleteTreeW(HKEY_CLASSES_ROOT, KEY); }

 private:
  static constexpr const wchar_t* KEY = L"ms-settings";
};

TEST(ShellWifiSettingsCommand, WithoutAHandlerTheSettingsPageCannotOpen) {
  // Tries the launcher alone first, so that a failure further down points at the command's own
  // handling.
  EXPECT_FALSE(open_uri("kv-no-such-scheme:anything"));
  const Outcome outcome = open_wifi_settings();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Unable to open Windows Wi-Fi Settings.");
}

TEST(ShellWifiSettingsCommand, HandsTheWifiSettingsPageToTheSchemesHandler) {
  testing::TempDir dir;
  const std::wstring event_name = L"kv-settings-opened-" + std::to_wstring(GetCurrentProcessId());
  // The event exists before the handler can start, and manual reset keeps it signalled if it is
  // set before the wait begins. The process id keeps parallel runs apart.
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(opened, nullptr);
  SettingsHandler handler(event_name, dir / "uri.txt");

  const Outcome outcome = open_wifi_settings();
  EXPECT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value, nullptr);
  // A successful outcome does not show that the handler has run, so the record file is read after
  // this wait.
  ASSERT_EQ(WaitForSingleObject(opened, 120'000), WAIT_OBJECT_0) << "the handler was never started";
  CloseHandle(opened);
  EXPECT_EQ(testing::read_file(dir / "uri.txt"), "ms-settings:network-wifi");
}

}  // namespace
}  // namespace kestrelvane::platform::windows

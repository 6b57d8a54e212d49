// The Wi-Fi settings command over the GNOME control centre's Wi-Fi panel, as
// the page calls it. The panel is found through the desktop entries under a
// scratch data directory, and each launch writes its arguments into a pipe.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "local_network/backend_tests/network_command_call.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::testing {
namespace {

struct GnomeWifiSettingsCommand : ::testing::Test {
  ScratchDir root;
  std::filesystem::path pipe = root / "launched";

  void SetUp() override {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string data = (root / "data").string();
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    // A new configuration directory makes GIO read the entries afresh.
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    write_file(root / "launch", "#!/bin/sh\necho \"launched $*\" > '" + pipe.string() + "'\n");
    std::filesystem::permissions(root / "launch", std::filesystem::perms::owner_all);
  }

  void entry(const std::string& id, const std::string& exec) {
    write_file(root / "data" / "applications" / id,
               "[Desktop Entry]\nType=Application\nName=Settings\nExec=" + exec + "\n");
  }

  std::string launched() {
    const int fd = ::open(pipe.c_str(), O_RDONLY);  // waits for the launched program
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(fd);
    return text;
  }

  static Outcome open() { return call_inline_network_command("open_windows_wifi_settings"); }
};

// GIO reads the desktop entries once per process, so each case runs in a
// fresh process of its own and reports through its exit status.
void in_own_process(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GnomeWifiSettingsCommand, OpensTheWifiPanel) {
  in_own_process([this] {
    entry("gnome-wifi-panel.desktop", (root / "launch").string());
    const Outcome outcome = open();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, nullptr);
    EXPECT_EQ(launched(), "launched \n");
  });
}

TEST_F(GnomeWifiSettingsCommand, OpensTheControlCentreAtItsWifiPanel) {
  in_own_process([this] {
    entry("org.gnome.Settings.desktop", (root / "launch").string());
    EXPECT_TRUE(open().ok);
    EXPECT_EQ(launched(), "launched wifi\n");
  });
}

TEST_F(GnomeWifiSettingsCommand, WithoutWifiSettingsRejects) {
  in_own_process([this] {
    entry("org.example.Other.desktop", (root / "launch").string());
    const Outcome outcome = open();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "Unable to open Windows Wi-Fi Settings.");
  });
}

}  // namespace
}  // namespace kestrelvane::testing

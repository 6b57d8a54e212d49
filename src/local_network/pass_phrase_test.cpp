/*
 * Checks that the phrase the program joins from its pieces is the one in the build's setting file,
 * which is read afresh when the test runs.
 */
#include "local_network/pass_phrase.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kestrelvane::local_network {
namespace {

TEST(PassPhrase, IsTheBuildSettingJoinedAtRunTime) {
  // The setting's file, white space around the phrase ignored.
  std::ifstream file(KV_WIFI_PASS_PHRASE_FILE, std::ios::binary);
  std::string setting((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // For a blank or unreadable file npos + 1 wraps to 0, so the setting becomes empty and the
  // comparison below fails.
  setting.erase(setting.find_last_not_of(" \t\r\n") + 1);
  setting.erase(0, setting.find_first_not_of(" \t\r\n"));

  const std::string phrase = controller_wifi_pass_phrase();
  // Compared without printing it.
  EXPECT_EQ(phrase.size(), 43u);
  EXPECT_TRUE(phrase == setting) << "the joined phrase differs from the build setting";
  EXPECT_EQ(phrase.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrelvane::local_network

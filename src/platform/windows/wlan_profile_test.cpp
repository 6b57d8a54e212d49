#include "platform/windows/wlan_profile.hpp"

#include <gtest/gtest.h>

namespace kestrelvane::platform::windows {
namespace {

TEST(WlanProfile, XmlEscapeAndHexEncoding) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");  // escaped once, as text
  EXPECT_EQ(xml_escape("KestrelVane-Controllers"), "KestrelVane-Controllers");
  EXPECT_EQ(hex_encode_ssid("KestrelVane-Controllers"), "4B65737472656C56616E652D436F6E74726F6C6C657273");
  EXPECT_EQ(hex_encode_ssid("KestrelVane-Controllers").size(), 46u);
  EXPECT_EQ(hex_encode_ssid(""), "");
  EXPECT_EQ(hex_encode_ssid("\xC3\xA9\x0F"), "C3A90F");
}

TEST(WlanProfile, ElevenLinesEachEndedByALineFeed) {
  const std::string expected =
      "<?xml version=\"1.0\"?>\n"
      "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
      "<name>KestrelVane-Controllers</name>\n"
      "<SSIDConfig><SSID><hex>4B65737472656C56616E652D436F6E74726F6C6C657273</hex>"
      "<name>KestrelVane-Controllers</name></SSID></SSIDConfig>\n"
      "<connectionType>ESS</connectionType>\n"
      "<connectionMode>manual</connectionMode>\n"
      "<MSM><security>\n"
      "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
      "<useOneX>false</useOneX></authEncryption>\n"
      "<sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
      "<keyMaterial>sample&amp;&lt;phrase&gt;</keyMaterial></sharedKey>\n"
      "</security></MSM>\n"
      "</WLANProfile>\n";
  EXPECT_EQ(wlan_profile_xml("KestrelVane-Controllers", "sample&<phrase>"), expected);
}

}  // namespace
}  // namespace kestrelvane::platform::windows

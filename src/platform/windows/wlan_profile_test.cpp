/*
 * Pins the exact text of the WLAN profile, its escaping and hex helpers, and the netsh file
 * argument. The expected values are written out in full, so a change in spacing, element order or
 * line ends fails too. The path test has separate inputs for Windows and elsewhere, because native
 * paths hold UTF-16 on one and bytes on the other.
 */
#include "platform/windows/wlan_profile.hpp"

#include <gtest/gtest.h>

namespace kestrelvane::platform::windows {
namespace {

TEST(WlanProfile, XmlEscapeAndHexEncoding) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");  // escaped once, as text
  EXPECT_EQ(xml_escape("KestrelVane-Controllers"), "KestrelVane-Controllers");
  EXPECT_EQ(hex_encode_ssid("KestrelVane-Controllers"), "4B65737472656C56616E652D436F6E74726F6C6C657273");
  // The name has 23 bytes, at two digits each.
  EXPECT_EQ(hex_encode_ssid("KestrelVane-Controllers").size(), 46u);
  EXPECT_EQ(hex_encode_ssid(""), "");
  // Covers bytes above 0x7F, which are negative where char is signed, and a byte below 0x10, which
  // must keep its leading zero.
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
  // The phrase carries characters that need escaping; the network name has none, so it appears
  // unchanged in both name elements.
  EXPECT_EQ(wlan_profile_xml("KestrelVane-Controllers", "sample&<phrase>"), expected);
}

// netsh is told the file as text: a path that is not valid Unicode (an
// unpaired surrogate on Windows, bytes that are no UTF-8 elsewhere) reaches
// it with U+FFFD in place of each such part, and the call goes on.
TEST(WlanProfile, FileArgumentReplacesWhatIsNoValidUnicode) {
#ifdef _WIN32
  // The surrogate is followed by "-", so it has no partner and cannot be converted.
  const std::filesystem::path odd = std::wstring(L"C:\\Temp\\tmp-\xD800-x\\kestrelvane-wlan-7.xml");
  const std::filesystem::path fine = std::wstring(L"C:\\Users\\Ren\u00E9e\\kestrelvane-wlan-7.xml");
  // The literal is split because the "e" after \xA9 is itself a hex digit and would be read as
  // part of the escape.
  const std::string fine_text = "C:\\Users\\Ren\xC3\xA9" "e\\kestrelvane-wlan-7.xml";
  const std::string odd_text = "C:\\Temp\\tmp-\xEF\xBF\xBD-x\\kestrelvane-wlan-7.xml";
#else
  // The byte 0xFF never occurs in UTF-8, so this single byte becomes the three bytes of U+FFFD.
  const std::filesystem::path odd = "/tmp/tmp-\xFF-x/kestrelvane-wlan-7.xml";
  const std::filesystem::path fine = "/home/Ren\xC3\xA9" "e/kestrelvane-wlan-7.xml";
  const std::string fine_text = "/home/Ren\xC3\xA9" "e/kestrelvane-wlan-7.xml";
  const std::string odd_text = "/tmp/tmp-\xEF\xBF\xBD-x/kestrelvane-wlan-7.xml";
#endif
  // Valid text beyond ASCII must pass through unreplaced.
  EXPECT_EQ(wlan_profile_file_argument(fine), "filename=" + fine_text);
  EXPECT_EQ(wlan_profile_file_argument(odd), "filename=" + odd_text);
}

}  // namespace
}  // namespace kestrelvane::platform::windows

#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrelvane {
namespace {

TEST(Base64, EncodesEveryTailLength) {
  const struct {
    std::string_view bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : cases) EXPECT_EQ(base64_text(std::string(c.bytes.data(), c.bytes.size())), c.text) << c.text;
}

TEST(Base64, UsesTheStandardAlphabetWithoutLineBreaks) {
  EXPECT_EQ(base64_text(""), "");
  EXPECT_EQ(base64_text("f"), "Zg==");
  EXPECT_EQ(base64_text("fo"), "Zm8=");
  EXPECT_EQ(base64_text("foo"), "Zm9v");
  EXPECT_EQ(base64_text(std::string("\xfb\xff", 2)), "+/8=");
  std::string big(5 * 1024 * 1024 + 1, 'a');
  std::string encoded = base64_text(big);
  EXPECT_EQ(encoded.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(Base64, EncodesAcrossSlices) {
  // Longer than one 3 MiB slice of the encoder, and not a multiple of three.
  std::string bytes(3u * 1024u * 1024u + 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string text = base64_text(bytes);
  EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  // The slice boundary falls on a multiple of three: the halves' texts join up.
  const std::size_t cut = 3u * 1024u * 1024u;
  EXPECT_EQ(text, base64_text(bytes.substr(0, cut)) + base64_text(bytes.substr(cut)));
  EXPECT_EQ(text.substr(text.size() - 4), base64_text(bytes.substr(bytes.size() - 1)));
}

}  // namespace
}  // namespace kestrelvane

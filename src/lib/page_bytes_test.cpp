#include "lib/page_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace kestrelvane {
namespace {

TEST(PageBytes, Base64OfEveryTailLength) {
  const struct {
    std::string_view bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : cases) EXPECT_EQ(base64_text(std::string(c.bytes.data(), c.bytes.size())), c.text) << c.text;
}

TEST(PageBytes, Base64AcrossEncodingSlices) {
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

TEST(PageBytes, BinaryMembersBecomeBase64WhereverTheySit) {
  json value{{"a", page_bytes("hi")}, {"list", json::array({page_bytes(""), 1, "text"})}, {"n", nullptr}};
  bytes_to_base64(value);
  EXPECT_EQ(value, json::parse(R"({"a":"aGk=","list":["",1,"text"],"n":null})"));
}

TEST(PageBytes, PageTextKeepsSmallBytesInlineAndParksLargeOnes) {
  ParkedBytes store;
  json value{{"small", page_bytes(std::string(3, 'x'))}, {"large", page_bytes(std::string(10, 'y'))}, {"t", "\xc3\xa9"}};
  json text = json::parse(page_json_text(value, 1, store, 10));
  EXPECT_EQ(text["small"], "eHh4");
  EXPECT_EQ(text["t"], "\xc3\xa9");
  ASSERT_TRUE(text["large"].is_object());
  ASSERT_EQ(text["large"].size(), 1u);
  const std::string id = text["large"][std::string(PARKED_BYTES_MEMBER)];
  EXPECT_EQ(store.parked_bytes(), 10u);
  auto taken = store.take(id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::string(taken->begin(), taken->end()), std::string(10, 'y'));
  // Taken once only.
  EXPECT_FALSE(store.take(id));
  EXPECT_EQ(store.parked_bytes(), 0u);
}

TEST(PageBytes, PageTextIsAsciiAndSurvivesBrokenUtf8) {
  ParkedBytes store;
  std::string text = page_json_text(json{{"m", "\xc3\xa9 \xff"}}, 1, store);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(json::parse(text)["m"], "\xc3\xa9 \xef\xbf\xbd");
}

TEST(PageBytes, StoreRefusesUnknownAndMalformedIds) {
  ParkedBytes store;
  std::string id = store.park(1, ByteVector{1, 2, 3});
  EXPECT_EQ(id.size(), 32u);
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "../etc/passwd", "0123", std::string_view(id).substr(0, 31)}) EXPECT_FALSE(store.take(bad)) << bad;
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != id) EXPECT_FALSE(store.take(upper));
  EXPECT_TRUE(store.take(id));
}

TEST(PageBytes, StoreDropsOldPagesAndTheOldestBeyondItsCapacity) {
  ParkedBytes store(10);
  std::string first = store.park(1, ByteVector(4));
  std::string second = store.park(2, ByteVector(4));
  std::string third = store.park(2, ByteVector(4));  // 12 > 10: the oldest goes
  EXPECT_FALSE(store.take(first));
  EXPECT_EQ(store.parked_bytes(), 8u);
  store.drop_pages_before(3);
  EXPECT_FALSE(store.take(second));
  EXPECT_FALSE(store.take(third));
  EXPECT_EQ(store.parked_bytes(), 0u);
  // A single entry above the capacity still waits for its page.
  std::string huge = store.park(3, ByteVector(20));
  EXPECT_TRUE(store.take(huge));
  // A page's own entries survive the drop of earlier pages.
  std::string kept = store.park(4, ByteVector(1));
  store.drop_pages_before(4);
  EXPECT_TRUE(store.take(kept));
}

}  // namespace
}  // namespace kestrelvane

#include "lib/message_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/testing/numbered_bytes.hpp"

namespace kestrelvane {
namespace {

TEST(MessageBlock, MessageBytesMoveIntoOneBlockNamedBySlices) {
  // A chunk message, an empty value and a nested one, behind bytes already in the block.
  ByteVector chunk = numbered_bytes(70000);
  const std::uint8_t* storage = chunk.data();
  json first{{"event", "chunk"}, {"data", {{"bytesBase64", page_bytes(std::move(chunk))}}}};
  ByteVector block;
  EXPECT_EQ(take_page_bytes(first, block), 1u);
  EXPECT_EQ(first, json::parse(R"({"event":"chunk","data":{"bytesBase64":{"__kvBlock":[0,70000]}}})"));
  EXPECT_EQ(block.data(), storage);  // the first value's storage is taken over, not copied

  json second{{"a", page_bytes("")}, {"b", json::array({1, page_bytes("xyz")})}, {"text", "no bytes"}};
  EXPECT_EQ(take_page_bytes(second, block), 2u);
  EXPECT_EQ(second, json::parse(R"({"a":{"__kvBlock":[70000,0]},"b":[1,{"__kvBlock":[70000,3]}],"text":"no bytes"})"));
  ASSERT_EQ(block.size(), 70003u);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 70000, numbered_bytes(70000).begin()));
  EXPECT_EQ(std::string(block.begin() + 70000, block.end()), "xyz");

  json plain{{"event", "end"}};
  EXPECT_EQ(take_page_bytes(plain, block), 0u);
  EXPECT_EQ(plain, json::parse(R"({"event":"end"})"));
  EXPECT_EQ(block.size(), 70003u);
}

}  // namespace
}  // namespace kestrelvane

/*
 * Checks that binary values become Base64 text, both in place inside nested JSON and in the text
 * written from it.
 */
#include "lib/page_json.hpp"

#include <gtest/gtest.h>

#include "lib/base64.hpp"
#include "lib/page_answer.hpp"

namespace kestrelvane {
namespace {

TEST(PageJson, BinaryMembersBecomeBase64WhereverTheySit) {
  json value{{"a", page_bytes("hi")}, {"list", json::array({page_bytes(""), 1, "text"})}, {"n", nullptr}};
  bytes_to_base64(value);
  EXPECT_EQ(value, json::parse(R"({"a":"aGk=","list":["",1,"text"],"n":null})"));
}

TEST(PageJson, MessageTextCarriesEveryByteInline) {
  // One byte over the limit, to show that size keeps no bytes out of the text.
  const std::string big(INLINE_BYTES_LIMIT + 1, 'q');
  EXPECT_EQ(json::parse(page_json_text(json{{"d", page_bytes(big)}}))["d"], base64_text(big));
}

}  // namespace
}  // namespace kestrelvane

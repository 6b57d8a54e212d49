#include "command_envelope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrelvane {
namespace {

struct Accepted {
  const char* text;
  const char* name;
  bool bytes;
  json args;
  const char* token = "";
};

TEST(CommandEnvelope, ReadsBothFormsOfACall) {
  const Accepted cases[] = {
      {R"({"cmd":"local_ws_send","args":{"wsId":1,"message":"hi"}})", "local_ws_send", false,
       json{{"wsId", 1}, {"message", "hi"}}},
      {R"({"cmd":"claim_startup_animation"})", "claim_startup_animation", false, json::object()},
      {R"({"args":{},"cmd":"x"})", "x", false, json::object()},
      {R"({"cmd":"credential_store_read","bytes":true})", "credential_store_read", true, json::object()},
      {R"({"cmd":"x","bytes":false,"args":{"a":[1,{"b":2}]}})", "x", false, json{{"a", {1, {{"b", 2}}}}}},
      // Arguments that are no object reach the dispatcher, which refuses
      // each declared key of such a call.
      {R"({"cmd":"x","args":[1,2]})", "x", false, json{1, 2}},
      {R"({"cmd":"x","args":null})", "x", false, json()},
      // The same name in two different objects is no duplicate.
      {R"({"cmd":"x","args":{"cmd":"y","req":{"cmd":"z"}}})", "x", false, json{{"cmd", "y"}, {"req", {{"cmd", "z"}}}}},
      {" {\"cmd\" : \"\"}\n", "", false, json::object()},
      {R"({"cmd":"x","token":"0f1e","args":{"a":1}})", "x", false, json{{"a", 1}}, "0f1e"},
      {R"({"token":"","cmd":"x","bytes":true})", "x", true, json::object(), ""},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    EnvelopeReading reading = read_command_envelope(c.text);
    ASSERT_TRUE(std::holds_alternative<CommandEnvelope>(reading)) << std::get<std::string>(reading);
    const auto& envelope = std::get<CommandEnvelope>(reading);
    EXPECT_EQ(envelope.name, c.name);
    EXPECT_EQ(envelope.payload.bytes, c.bytes);
    EXPECT_EQ(envelope.payload.args, c.args);
    EXPECT_EQ(envelope.token, c.token);
  }
}

TEST(CommandEnvelope, RefusesEveryMalformedEnvelopeWithAText) {
  const std::string deep = std::string(MAX_ENVELOPE_DEPTH + 5, '[') + std::string(MAX_ENVELOPE_DEPTH + 5, ']');
  const std::pair<std::string, const char*> cases[] = {
      {"", "not a JSON text"},
      {"cmd", "not a JSON text"},
      {R"({"cmd":"x"} trailing)", "not a JSON text"},
      {"{\"cmd\":\"\xff\"}", "not a JSON text"},
      {R"({"cmd":"\ud800"})", "not a JSON text"},
      {"[]", "not an object"},
      {"null", "not an object"},
      {R"("{\"cmd\":\"x\"}")", "not an object"},
      {"{}", "`cmd` is missing"},
      {R"({"args":{}})", "`cmd` is missing"},
      {R"({"cmd":7})", "`cmd` must be a string"},
      {R"({"cmd":null})", "`cmd` must be a string"},
      {R"({"cmd":["x"]})", "`cmd` must be a string"},
      {R"({"cmd":"x","bytes":"yes"})", "`bytes` must be a boolean"},
      {R"({"cmd":"x","bytes":1})", "`bytes` must be a boolean"},
      {R"({"cmd":"x","bytes":null})", "`bytes` must be a boolean"},
      {R"({"cmd":"x","bytes":true,"args":{}})", "`args` beside a bytes payload"},
      {R"({"cmd":"x","argz":{}})", "unknown member `argz`"},
      {R"({"cmd":"x","token":7})", "`token` must be a string"},
      {R"({"cmd":"x","token":null,"args":{}})", "`token` must be a string"},
      {R"({"cmd":"x","token":"a","token":"a"})", "a member is given twice"},
      {R"({"cmd":"x","cmd":"y"})", "a member is given twice"},
      {R"({"cmd":"x","args":{},"args":{"a":1}})", "a member is given twice"},
      {R"({"cmd":"x","args":{"account":"a","account":"b"}})", "a member is given twice"},
      {R"({"cmd":"x","args":{"req":{"headers":[{"k":1,"k":2}]}}})", "a member is given twice"},
      {R"({"cmd":"x","args":)" + deep + "}", "nested too deeply"},
  };
  for (const auto& [text, detail] : cases) {
    SCOPED_TRACE(text);
    EnvelopeReading reading = read_command_envelope(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(reading));
    EXPECT_EQ(std::get<std::string>(reading), std::string("malformed command call: ") + detail);
  }
}

TEST(CommandEnvelope, TakingACallZeroesItsText) {
  // A secret to store, and a call that is refused: both texts are zeroed.
  const std::string secret = "kv-secret-7f3a9c1e5b2d4f6a8c0e1b3d5f7a9c2e";
  for (std::string text : {R"({"cmd":"credential_store_write","args":{"account":"a","secret":")" + secret + R"("}})",
                           R"({"cmd":"credential_store_write","args":{"secret":")" + secret + R"("},"extra":1})"}) {
    SCOPED_TRACE(text.substr(0, 40));
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    const EnvelopeReading reading = take_command_envelope(text);
    EXPECT_TRUE(text.empty());
    // The text still owns its buffer, so it can be looked at.
    ASSERT_EQ(text.data(), buffer);
    ASSERT_EQ(text.capacity(), capacity);
    EXPECT_EQ(std::string_view(buffer, capacity).find(secret), std::string_view::npos) << "the text was not zeroed";
    if (const auto* envelope = std::get_if<CommandEnvelope>(&reading)) {
      EXPECT_TRUE(envelope->payload.args["secret"] == secret) << "the envelope keeps what the call needs";
    }
  }
}

}  // namespace
}  // namespace kestrelvane

#include "command_envelope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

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
      {std::string("{\"cmd\":\"x\"}\0{\"cmd\":\"y\"}", 23), "not a JSON text"},
      {std::string("{\"cmd\":\"x\0\"}", 12), "not a JSON text"},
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

// The plain way of reading a call's text: the JSON library's own parser,
// with the reader's strict checks (a name given twice, nesting past the
// limit) made through its callback, then the same rules for the members.
EnvelopeReading read_plainly(std::string_view text) {
  const auto refusal = [](std::string_view detail) { return "malformed command call: " + std::string(detail); };
  std::vector<std::set<std::string>> names;
  bool duplicate = false;
  bool too_deep = false;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > MAX_ENVELOPE_DEPTH) too_deep = true;
    if (event == json::parse_event_t::object_start) names.emplace_back();
    if (event == json::parse_event_t::object_end && !names.empty()) names.pop_back();
    if (event == json::parse_event_t::key && !names.empty() && parsed.is_string() &&
        !names.back().insert(parsed.get_ref<const std::string&>()).second) {
      duplicate = true;
    }
    return !too_deep;
  };
  json call = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (too_deep) return refusal("nested too deeply");
  if (call.is_discarded()) return refusal("not a JSON text");
  if (duplicate) return refusal("a member is given twice");
  if (!call.is_object()) return refusal("not an object");
  for (const auto& [key, value] : call.items()) {
    if (key != "cmd" && key != "args" && key != "bytes" && key != "token") return refusal("unknown member `" + key + "`");
  }
  if (!call.contains("cmd")) return refusal("`cmd` is missing");
  if (!call["cmd"].is_string()) return refusal("`cmd` must be a string");
  CommandEnvelope envelope;
  envelope.name = call["cmd"];
  if (call.contains("bytes")) {
    if (!call["bytes"].is_boolean()) return refusal("`bytes` must be a boolean");
    envelope.payload.bytes = call["bytes"];
  }
  if (call.contains("token")) {
    if (!call["token"].is_string()) return refusal("`token` must be a string");
    envelope.token = call["token"];
  }
  if (envelope.payload.bytes && call.contains("args")) return refusal("`args` beside a bytes payload");
  if (!envelope.payload.bytes && call.contains("args")) envelope.payload.args = call["args"];
  return envelope;
}

// A JSON value written out with the kind of each number (unsigned, signed
// or double), which its JSON text alone does not tell.
std::string typed(const json& value) {
  if (value.is_object()) {
    std::string text = "{";
    for (const auto& [key, member] : value.items()) text += json(key).dump() + ":" + typed(member) + ",";
    return text + "}";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (const json& element : value) text += typed(element) + ",";
    return text + "]";
  }
  if (value.is_number_unsigned()) return "u" + value.dump();
  if (value.is_number_integer()) return "i" + value.dump();
  if (value.is_number_float()) return "f" + value.dump();
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// A reading as text: the refusal, or the call with its arguments.
std::string described(const EnvelopeReading& reading) {
  if (const auto* refusal = std::get_if<std::string>(&reading)) return "refused: " + *refusal;
  const auto& call = std::get<CommandEnvelope>(reading);
  return "call " + call.name + " token " + call.token + (call.payload.bytes ? " bytes" : " args " + typed(call.payload.args));
}

// Calls as the page writes them and texts at the edges of JSON, each then
// edited at random a few times over (a seeded run): the reader and the plain
// way read every text alike.
TEST(CommandEnvelope, ReadsEveryTextAsTheJsonLibraryItselfDoes) {
  const std::string nested = std::string(MAX_ENVELOPE_DEPTH - 2, '[') + "1" + std::string(MAX_ENVELOPE_DEPTH - 2, ']');
  const std::vector<std::string> seeds = {
      R"({"cmd":"credential_store_write","args":{"account":"trusted-device-session","secret":"{\"a\":\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u0000\""},"token":"0f1e"})",
      R"({"cmd":"local_ws_send","args":{"wsId":18446744073709551615,"message":"h\u00e9 é 😀 "}})",
      R"({"cmd":"x","args":{"n":[0,-0,1,-1,1.5,-1.5e3,1E5,1e-5,0.1,2.2250738585072011e-308,1e-320,1e-400,-1e-400]}})",
      R"({"cmd":"x","args":{"n":[9223372036854775807,9223372036854775808,18446744073709551616,-9223372036854775808,-9223372036854775809,123456789012345678901234567890]}})",
      R"({"cmd":"x","args":{"l":[true,false,null,[],{},[[]],{"a":{}}],"s":"","e":{"":1}}})",
      " \t\r\n{ \"cmd\" : \"x\" , \"bytes\" : true , \"token\" : \"\" } \n",
      R"({"cmd":"x","args":{"a":1,"b":{"a":2,"\u0061":3}}})",
      "{\"cmd\":\"x\",\"args\":" + nested + "}",
      "{\"cmd\":\"x\",\"args\":[" + nested + "]}",
      "{\"cmd\":\"x\",\"args\":[[" + nested + "]]}",
      "\xEF\xBB\xBF{\"cmd\":\"x\"}",
  };
  // What an edit puts in: the characters of JSON's syntax, and bytes that
  // break UTF-8 or a text. (Not a zero byte: the library's parser took one
  // for the end of the text and let anything after it through.)
  const std::string alphabet =
      "{}[]\",:\\/ \t\n0123456789-+.eEtrufalsnbu\x01\x1f\x7f\x80\xbf\xc0\xc3\xa9\xed\xa0\xef\xbb\xf0\x9f\xf4\x90\xf5\xff";
  std::mt19937 random(20240611);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::size_t accepted = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text = seeds[below(seeds.size())];
    for (std::size_t edits = below(4); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = below(text.size());
      switch (below(4)) {
        case 0:
          text[at] = alphabet[below(alphabet.size())];
          break;
        case 1:
          text.insert(at, 1, alphabet[below(alphabet.size())]);
          break;
        case 2:
          text.erase(at, 1 + below(3));
          break;
        default:
          text.insert(at, text.substr(below(text.size()), 1 + below(8)));
          break;
      }
    }
    const std::string expected = described(read_plainly(text));
    ASSERT_EQ(described(read_command_envelope(text)), expected) << "text: " << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    accepted += expected.starts_with("call ");
  }
  // Both kinds were met, not refusals alone.
  EXPECT_GT(accepted, 1'000u);
}

}  // namespace
}  // namespace kestrelvane

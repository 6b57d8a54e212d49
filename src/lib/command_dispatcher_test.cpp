/*
 * Drives CommandDispatcher through a fixture that registers small commands, some inline and some
 * as tasks, under a local io_context. The helper call() sends one request, runs the queue on the
 * test's own thread and returns the captured outcome, so no test has to wait or synchronise.
 * Bodies count their runs in body_runs and the fake channel keeps its messages, which lets the
 * tests show that a refused call had no effect. Tests that need another resolver or sink build it
 * themselves and pump the runtime the same way.
 */
#include "lib/command_dispatcher.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrelvane {
namespace {

// Keeps messages in send order for later comparison. It has no lock, which is enough because
// bodies run on the test's thread.
struct FakeChannel : EventChannel {
  std::vector<json> sent;
  void send(json message) override { sent.push_back(std::move(message)); }
};

// A dispatcher with one command of each argument form, whose bodies record
// that they ran; task bodies run on a local io_context.
struct CommandDispatcherTest : ::testing::Test {
  boost::asio::io_context runtime;
  ManagedState state;
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  // Accepts one handle only, the object {"__kvChannel": 1}. The is_object() check must come first,
  // since value() throws on any other kind of JSON. `runtime` and `state` are declared above
  // because members are initialised in declaration order and this one uses both.
  CommandDispatcher dispatcher{state, runtime.get_executor(), [this](const json& handle, std::uint64_t) -> EventChannelPtr {
                                 if (handle.is_object() && handle.value("__kvChannel", -1) == 1) return channel;
                                 return nullptr;
                               }};
  int body_runs = 0;

  void SetUp() override {
    dispatcher.add_inline("credential_store_write", [this](ArgReader& a) {
      auto account = a.text("account");
      // The empty Outcome is only a way out: the dispatcher sees the failed read and puts the
      // refusal text in its place.
      if (!account) return Outcome{};
      auto secret = a.text("secret");
      if (!secret) return Outcome{};
      ++body_runs;
      return Outcome::resolve(nullptr);
    });
    dispatcher.add_inline("connect_controller_wifi", [this](ArgReader& a) {
      // The outer optional tells whether the read succeeded, the inner one whether a name was
      // given; hence the double dereference below.
      auto profile = a.optional_text("profileName");
      if (!profile) return Outcome{};
      ++body_runs;
      return Outcome::resolve(profile->has_value() ? json(**profile) : json("<none>"));
    });
    dispatcher.add_inline("get_local_network_state", [this](ArgReader&) {
      ++body_runs;
      return Outcome::resolve("state");
    });
    dispatcher.add_task("local_ws_send", [this](TaskCall call) {
      auto ws_id = call.args.id("wsId");
      // The second read is skipped when the first failed, and a single refuse_if_failed() then
      // covers both. After that check both optionals are known to hold values.
      auto message = ws_id ? call.args.text("message") : std::nullopt;
      if (call.refuse_if_failed()) return;
      ++body_runs;
      call.responder.resolve(json{{"id", *ws_id}, {"message", *message}});
    });
    dispatcher.add_task("local_ws_connect", [this](TaskCall call) {
      auto url = call.args.text("url");
      // The channel is resolved only after the URL was read, so a refusal over the URL leaves the
      // resolver uncalled.
      auto on_event = url ? call.args.channel("onEvent") : std::nullopt;
      if (call.refuse_if_failed()) return;
      ++body_runs;
      (*on_event)->send(json{{"event", "open"}});
      call.responder.resolve(1);
    });
    // A command whose name the tests of exact names come close to.
    dispatcher.add_inline("claim_startup_animation", [](ArgReader&) { return Outcome::resolve(true); });
  }

  // Calls the command and runs the runtime until the answer; nullopt when the
  // host would refuse the name as unknown.
  std::optional<Outcome> call(const std::string& name, json args, bool bytes = false) {
    std::optional<Outcome> answer;
    Responder responder([&answer](Outcome o) { answer = std::move(o); });
    // An unknown name returns before the runtime is touched, so nullopt means "not handled" and is
    // distinct from a rejection.
    if (!dispatcher.invoke_handler(name, CallPayload{std::move(args), bytes}, responder)) return std::nullopt;
    // run() leaves the io_context stopped once its work is done. Without restart() the next run()
    // would return at once and a second task in the same test would stay unanswered.
    runtime.restart();
    // Returns when no work is left, so a posted task has finished before `answer` is read. For an
    // inline command there is nothing to run; it was answered inside invoke_handler.
    runtime.run();
    EXPECT_TRUE(answer.has_value()) << name << " was handled but never answered";
    return answer;
  }
};

// Compares whole refusal texts. The rows cover a missing key, a wrong type, null for a required
// text, an array instead of an object, a byte payload and a bad channel handle. With several keys
// absent only the first one read is named: an empty object is refused for `account`, and `secret`
// is not mentioned.
TEST_F(CommandDispatcherTest, RefusesArgumentsWithTheHostTexts) {
  struct Case {
    const char* name;
    json args;
    bool bytes;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"credential_store_write", json::object(), false,
       "invalid args `account` for command `credential_store_write`: command credential_store_write missing "
       "required key account"},
      {"credential_store_write", {{"account", "a"}}, false,
       "invalid args `secret` for command `credential_store_write`: command credential_store_write missing "
       "required key secret"},
      {"credential_store_write", {{"account", 7}, {"secret", "s"}}, false,
       "invalid args `account` for command `credential_store_write`: invalid type: integer `7`, expected a string"},
      {"credential_store_write", {{"account", nullptr}, {"secret", "s"}}, false,
       "invalid args `account` for command `credential_store_write`: invalid type: null, expected a string"},
      {"credential_store_write", json::array({"a", "s"}), false,
       "invalid args `account` for command `credential_store_write`: command credential_store_write missing "
       "required key account"},
      {"credential_store_write", json(), true,
       "invalid args `account` for command `credential_store_write`: command credential_store_write expected a "
       "value for key account but the IPC call used a bytes payload"},
      {"local_ws_send", {{"wsId", -1}, {"message", "m"}}, false,
       "invalid args `wsId` for command `local_ws_send`: invalid value: integer `-1`, expected a whole number from 0 "
       "to 18446744073709551615"},
      {"local_ws_send", {{"wsId", 1.5}, {"message", "m"}}, false,
       "invalid args `wsId` for command `local_ws_send`: invalid type: floating point `1.5`, expected a whole number "
       "from 0 to 18446744073709551615"},
      {"local_ws_send", {{"wsId", "7"}, {"message", "m"}}, false,
       "invalid args `wsId` for command `local_ws_send`: invalid type: string \"7\", expected a whole number from 0 "
       "to 18446744073709551615"},
      {"local_ws_send", {{"wsId", 7}}, false,
       "invalid args `message` for command `local_ws_send`: command local_ws_send missing required key message"},
      {"local_ws_connect", {{"url", "wss://10.42.0.1"}, {"onEvent", 12}}, false,
       "invalid args `onEvent` for command `local_ws_connect`: invalid type: integer `12`, expected a message "
       "channel of this window"},
      {"connect_controller_wifi", {{"profileName", 3}}, false,
       "invalid args `profileName` for command `connect_controller_wifi`: invalid type: integer `3`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.name, c.args, c.bytes);
    // A refusal of arguments is still a handled call; only an unknown name gives nullopt.
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_FALSE(outcome->ok) << c.name << " " << c.args.dump();
    EXPECT_EQ(outcome->value, json(c.refusal)) << c.name << " " << c.args.dump();
  }
  // Counts over all rows together, so one body that ran past a refusal is enough to fail.
  EXPECT_EQ(body_runs, 0) << "a refused call must not run its body";
  EXPECT_TRUE(channel->sent.empty());
}

TEST_F(CommandDispatcherTest, AcceptsWellFormedCallsAndIgnoresExtraMembers) {
  // An empty string is a value and not a missing one, and the undeclared member is ignored.
  auto write = call("credential_store_write", {{"account", "a"}, {"secret", ""}, {"extra", true}});
  ASSERT_TRUE(write && write->ok);
  EXPECT_EQ(write->value, json(nullptr));

  auto state = call("get_local_network_state", {{"account", "ignored"}});
  ASSERT_TRUE(state && state->ok);

  // The largest 64-bit value, 2^64 - 1. It has to stay an unsigned integer all the way: through a
  // signed type it would turn negative, and through a double it would be rounded.
  auto send = call("local_ws_send", {{"wsId", 18446744073709551615ull}, {"message", "hi"}});
  ASSERT_TRUE(send && send->ok);
  EXPECT_EQ(send->value["id"].get<std::uint64_t>(), 18446744073709551615ull);

  auto connect = call("local_ws_connect", {{"url", "wss://10.42.0.1"}, {"onEvent", {{"__kvChannel", 1}}}});
  ASSERT_TRUE(connect && connect->ok);
  // Checked before the element is read, and shows that the body sent exactly one message.
  ASSERT_EQ(channel->sent.size(), 1u);
  EXPECT_EQ(channel->sent[0], json({{"event", "open"}}));
}

TEST_F(CommandDispatcherTest, OptionalProfileNameAbsentOrNullMeansNone) {
  // The three ways to give no name: an object without the key, the key set to null, and null in
  // place of the whole object. A required text refuses each of these.
  for (const json& args : {json::object(), json{{"profileName", nullptr}}, json()}) {
    auto outcome = call("connect_controller_wifi", args);
    ASSERT_TRUE(outcome && outcome->ok) << args.dump();
    EXPECT_EQ(outcome->value, json("<none>")) << args.dump();
  }
  auto named = call("connect_controller_wifi", {{"profileName", "Site AP"}});
  ASSERT_TRUE(named && named->ok);
  EXPECT_EQ(named->value, json("Site AP"));
}

TEST_F(CommandDispatcherTest, NamesAreExactAndCaseSensitive) {
  // Each name misses for its own reason: one letter too many, a capital, a trailing blank, nothing
  // at all, and a plausible name that the fixture does not register.
  for (const char* name : {"local_ws_sends", "Credential_store_read", "claim_startup_animation ", "", "credential_store_read"}) {
    EXPECT_FALSE(call(name, json::object())) << name;
  }
  EXPECT_EQ(CommandDispatcher::not_found_text("local_ws_sends"), "Command local_ws_sends not found");
}

TEST_F(CommandDispatcherTest, ABodyThatThrowsRejectsItsCallAndNothingEscapes) {
  dispatcher.add_inline("inline_throws", [](ArgReader&) -> Outcome { throw std::runtime_error("boom"); });
  // The failed read comes before the throw. The refusal stays in the reader, and since the body
  // never passes it on, the call is rejected with the failure text.
  dispatcher.add_task("task_throws", [](TaskCall call) {
    (void)call.args.text("missing");
    throw std::bad_alloc();
  });
  dispatcher.add_task("task_reads_json_wrongly", [](TaskCall call) {
    // The JSON library throws for a read of the wrong type.
    const json args = json{{"bytes", "not a boolean"}};
    call.responder.resolve(args.at("bytes").get<bool>());
  });
  for (const char* name : {"inline_throws", "task_throws", "task_reads_json_wrongly"}) {
    std::optional<Outcome> outcome;
    // call() runs the queue itself, so an exception that escaped a task would come out of
    // runtime.run() and be caught here.
    ASSERT_NO_THROW(outcome = call(name, json::object())) << name;
    ASSERT_TRUE(outcome) << name;
    EXPECT_FALSE(outcome->ok) << name;
    EXPECT_EQ(outcome->value, json("Command " + std::string(name) + " failed unexpectedly"));
  }
  // The runtime still serves later calls.
  auto after = call("local_ws_send", {{"wsId", 3}, {"message", "still here"}});
  ASSERT_TRUE(after && after->ok);
}

TEST_F(CommandDispatcherTest, ChannelsAreBoundToThePageStampedOnTheCall) {
  std::vector<std::uint64_t> pages;
  // A second dispatcher on the same runtime whose resolver notes the page number it is given and
  // accepts any handle.
  CommandDispatcher stamped(state, runtime.get_executor(), [&](const json&, std::uint64_t page) -> EventChannelPtr {
    pages.push_back(page);
    return channel;
  });
  stamped.add_task("local_ws_connect", [](TaskCall call) {
    auto on_event = call.args.channel("onEvent");
    if (call.refuse_if_failed()) return;
    call.responder.resolve(call.args.page());
  });
  std::optional<Outcome> answer;
  // The last value is the page number. It should show up in two places: at the resolver, and in
  // the answer through args.page().
  CallPayload payload{{{"onEvent", {{"__kvChannel", 1}}}}, false, 41};
  // The Responder may be a temporary, because the task keeps a copy that shares its state.
  // `answer` is captured by reference and must live until run() is done.
  ASSERT_TRUE(stamped.invoke_handler("local_ws_connect", payload, Responder([&](Outcome o) { answer = o; })));
  runtime.restart();
  runtime.run();
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value, json(41));
  // One entry also shows that the resolver was asked once for the one handle.
  EXPECT_EQ(pages, std::vector<std::uint64_t>{41});
}

// An answer the host cannot write (memory running out as its text is made)
// still settles the page's call: with the rejection of a body that fails.
TEST_F(CommandDispatcherTest, AnAnswerThatCannotBeWrittenStillRejectsTheCall) {
  // One inline command and one task, because each kind has its own catch block in the dispatcher.
  const std::pair<const char*, json> calls[] = {
      {"get_local_network_state", json::object()},
      {"local_ws_send", {{"wsId", 1}, {"message", "hello"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    std::vector<Outcome> delivered;
    int writes = 0;
    Responder responder([&](Outcome outcome) {
      // The first delivery is the body's own result. Its failure reopens the call, the exception
      // reaches the dispatcher's catch, and the rejection sent from there is the second write,
      // which is recorded.
      if (++writes == 1) throw std::bad_alloc();
      delivered.push_back(std::move(outcome));
    });
    ASSERT_TRUE(dispatcher.invoke_handler(name, CallPayload{args}, responder));
    runtime.restart();
    runtime.run();
    // Exactly one outcome arrives: the first was lost with the exception, and nothing follows the
    // rejection.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(delivered[0].ok);
    EXPECT_EQ(delivered[0].value, json(CommandDispatcher::failure_text(name)));
  }
}

TEST(CommandDispatcherResponder, AnswersOnlyOnce) {
  int answers = 0;
  Responder responder([&answers](Outcome) { ++answers; });
  // The copy shares the answered flag with the original, so its later reject is dropped although
  // it is another object and another kind of answer.
  Responder copy = responder;
  responder.resolve(true);
  copy.reject("late");
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace kestrelvane

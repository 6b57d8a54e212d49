/*
 * Checks the request clock command by invoking it through a real dispatcher and comparing the JSON
 * it answers. The fixture registers the command with a shared transport state and a callback that
 * reads the fixture's clock, so a test moves time by assigning to that member. Successful asks go
 * through a helper that expects success and returns the value, while refusals use the raw outcome.
 * Whether a key is running is driven separately, by taking and releasing holds on the same
 * transport state.
 */
#include "app/request_clock.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_tls/records.hpp"

namespace kestrelvane {
namespace {

// The call through a dispatcher, with a boot clock the test sets.
struct RequestClockTest : ::testing::Test {
  // Never run here: the dispatcher only needs its executor, and an inline call answers without it.
  // It stands before the dispatcher because members are initialized in declaration order.
  boost::asio::io_context runtime;
  ManagedState state;
  CommandDispatcher dispatcher{state, runtime.get_executor()};
  std::shared_ptr<local_tls::LocalTransportState> transport = std::make_shared<local_tls::LocalTransportState>();
  platform::BootClockReading clock{"boot-1", 1000};

  void SetUp() override {
    // The callback captures the fixture and returns the clock as it stands at each call, so a
    // later assignment shows in the next answer.
    register_request_clock(dispatcher, transport, [this] { return clock; });
  }

  Outcome ask(json args) {
    std::optional<Outcome> answer;
    // The responder writes to a local by reference, which holds only because the answer arrives
    // before this function returns.
    Responder responder([&answer](Outcome outcome) { answer = std::move(outcome); });
    EXPECT_TRUE(dispatcher.invoke_handler(REQUEST_CLOCK_CALL, CallPayload{std::move(args)}, responder));
    EXPECT_TRUE(answer.has_value()) << "an inline call answers at once";
    // With no answer, a default outcome is returned, so the failed expectation is reported without
    // an exception from an empty optional.
    return answer.value_or(Outcome{});
  }

  json ask_key(const std::string& key) {
    Outcome outcome = ask(json{{"key", key}});
    EXPECT_TRUE(outcome.ok) << outcome.value.dump();
    return outcome.value;
  }

  // Sends nothing over the network: it only registers the request as running, until the caller
  // lets the returned hold go.
  local_tls::RunningRequests::Hold send(const std::string& key) {
    local_tls::LocalHttpRequest request{"https://192.168.4.1/api/v1/feeder/feed-now", "POST",
                                        {{"Idempotency-Key", key}}, "{}", {}};
    return transport->running_requests.hold(request);
  }
};

TEST_F(RequestClockTest, AnswersTheBootTheTimeSinceItAndWhenTheKeyWasFirstAskedAbout) {
  EXPECT_EQ(ask_key("feed-1"), json::parse(R"({"boot":"boot-1","now":1000,"noted":1000,"running":false})"));
  clock.ms_since_boot = 61'000;
  EXPECT_EQ(ask_key("feed-1"), json::parse(R"({"boot":"boot-1","now":61000,"noted":1000,"running":false})"));
  EXPECT_EQ(ask_key("feed-2"), json::parse(R"({"boot":"boot-1","now":61000,"noted":61000,"running":false})"));
  // A system that does not name its boot.
  clock = {"", 62'000};
  EXPECT_EQ(ask_key("feed-1"), json::parse(R"({"boot":"","now":62000,"noted":1000,"running":false})"));
}

TEST_F(RequestClockTest, RemembersTheFirstAskOfTheLast256Keys) {
  // Runs 257 times, one more than is remembered: key-0 is noted at 1000, key-1 at 1001 and key-256
  // at 1256.
  for (int i = 0; i <= 256; ++i) {
    clock.ms_since_boot = 1000 + i;
    ask_key("key-" + std::to_string(i));
  }
  clock.ms_since_boot = 5000;
  // The surviving keys are asked about before key-0, since noting key-0 anew takes a place and
  // would push out key-1, by then the earliest.
  EXPECT_EQ(ask_key("key-1")["noted"], 1001);
  EXPECT_EQ(ask_key("key-256")["noted"], 1256);
  // The earliest noted was forgotten: asked again, it counts from now.
  EXPECT_EQ(ask_key("key-0")["noted"], 5000);
}

TEST_F(RequestClockTest, AKeyRunsWhileTheTransportHoldsARequestUnderIt) {
  std::optional<local_tls::RunningRequests::Hold> first = send("feed-1");
  std::optional<local_tls::RunningRequests::Hold> second = send("feed-1");
  EXPECT_EQ(ask_key("feed-1")["running"], true);
  EXPECT_EQ(ask_key("feed-2")["running"], false);
  // One of two holds under the same key is gone, so the key must still count as running.
  first.reset();
  EXPECT_EQ(ask_key("feed-1")["running"], true);
  second.reset();
  EXPECT_EQ(ask_key("feed-1")["running"], false);
}

TEST_F(RequestClockTest, RefusesAnythingButAKeyOfOneTo256Characters) {
  const std::string refusal = "invalid args `key` for command `__kestrelvane_request_clock`: ";
  struct Case {
    const char* what;
    json args;
    std::string text;
  };
  const Case cases[] = {
      {"no key", json::object(), "command __kestrelvane_request_clock missing required key key"},
      {"no arguments", nullptr, "command __kestrelvane_request_clock missing required key key"},
      {"a number", json{{"key", 7}}, "invalid type: integer `7`, expected a string"},
      {"null", json{{"key", nullptr}}, "invalid type: null, expected a string"},
      {"an empty key", json{{"key", ""}},
       "invalid value: a string of 0 characters, expected an idempotency key of 1 to 256 characters"},
      {"a key of 257 characters", json{{"key", std::string(257, 'k')}},
       "invalid value: a string of 257 characters, expected an idempotency key of 1 to 256 characters"},
      {"a key of 257 characters of two bytes each", json{{"key", [] {
                                                            // These are 257 characters in 514 bytes; the
                                                            // expected text says 257, so the limit counts
                                                            // characters, not bytes.
                                                            std::string key;
                                                            for (int i = 0; i < 257; ++i) key += "\xC3\xA9";
                                                            return key;
                                                          }()}},
       "invalid value: a string of 257 characters, expected an idempotency key of 1 to 256 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = ask(c.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, json(refusal + c.text));
  }
  // The longest keys, whatever their bytes, and the shortest.
  std::string longest;
  // 256 characters in 512 bytes: a limit counted in bytes would refuse this key.
  for (int i = 0; i < 256; ++i) longest += "\xC3\xA9";
  EXPECT_TRUE(ask(json{{"key", longest}}).ok);
  EXPECT_TRUE(ask(json{{"key", std::string(256, 'k')}}).ok);
  EXPECT_TRUE(ask(json{{"key", "k"}}).ok);
}

}  // namespace
}  // namespace kestrelvane

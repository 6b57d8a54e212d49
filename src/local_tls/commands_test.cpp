// The transport's commands as the page calls them through the dispatcher.
#include <gtest/gtest.h>

#include "local_tls/testing/test_pki.hpp"
#include "local_tls/testing/test_support.hpp"

namespace kestrelvane::local_tls {
namespace {

using namespace testing;

// An answer the host cannot write (memory running out as its text is made)
// still settles the page's call, with the rejection of a command that failed:
// a call left open would, for a feed-now, count its request as still being
// sent until the page reloads. Each command answers on another path: from
// its task's strand once the request failed, from the send's strand, or at
// once from the body.
TEST(TransportCommands, AnAnswerThatCannotBeWrittenStillRejectsTheCall) {
  TestCa ca("Transport Commands Test Authority");
  TransportHarness host(ca.pem());
  const json refused_url = "https://8.8.8.8/";
  const std::pair<const char*, json> calls[] = {
      {"local_https_request", {{"req", {{"url", refused_url}, {"method", "GET"}, {"headers", json::array()}}}}},
      {"local_https_stream_start",
       {{"req", {{"url", refused_url}, {"method", "GET"}, {"headers", json::array()}}}, {"onEvent", host.channel().second}}},
      {"local_ws_connect", {{"url", "wss://8.8.8.8/"}, {"onEvent", host.channel().second}}},
      {"local_ws_send", {{"wsId", 99}, {"message", "hello"}}},
      {"local_ws_close", {{"wsId", 99}}},
      {"local_https_stream_stop", {{"streamId", 99}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    std::future<Outcome> answer = host.call_async(name, args, 1);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(40)), std::future_status::ready) << "the call never settled";
    const Outcome outcome = answer.get();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, json(CommandDispatcher::failure_text(name)));
  }
}

}  // namespace
}  // namespace kestrelvane::local_tls

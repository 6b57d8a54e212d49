#include "platform/linux/command_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation_clock_script.hpp"
#include "page_bridge_script.hpp"

namespace kestrelvane::platform {
namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";
const std::string BRIDGE = std::string(PAGE_BRIDGE_SCRIPT) + "(\"" + TOKEN + "\");";

// The shipped program never lets anything move its page's clock: a test
// build alone injects the clock that a test sets, ahead of the bridge.
TEST(CommandBridgePageScripts, OnlyATestBuildMovesThePageClock) {
  EXPECT_EQ(top_page_scripts(TOKEN, CommandBridge::Options{true, false}), std::vector<std::string>{BRIDGE});
  EXPECT_EQ(top_page_scripts(TOKEN, CommandBridge::Options{false, false}), std::vector<std::string>{BRIDGE});
  EXPECT_EQ(top_page_scripts(TOKEN, CommandBridge::Options{true, true}),
            (std::vector<std::string>{AUTOMATION_CLOCK_SCRIPT, BRIDGE}));
  for (const auto& script : top_page_scripts(TOKEN, CommandBridge::Options{true, false}))
    EXPECT_EQ(script.find("kestrelvane.automation.clock-offset-ms"), std::string::npos);
}

}  // namespace
}  // namespace kestrelvane::platform

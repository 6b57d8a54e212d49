/*
 * Pins the policy text and the built-in window and identity values, then follows the policy into
 * an asset answer. The first two tests call the policy builder with made-up hosts, so their
 * expected text does not depend on the deployment values. The other two go through
 * make_built_in_config and check what comes from the build by its shape or against another build
 * value.
 */
#include "app/built_in_config.hpp"

#include <gtest/gtest.h>

#include "lib/asset_store.hpp"
#include "lib/testing/asset_store_fixture.hpp"

namespace kestrelvane {
namespace {

TEST(BuiltInConfig, PolicyHasFiveDirectivesInOrder) {
  const std::string policy =
      build_content_security_policy("hub.local", "mesh.example", "https://cloud.example.com");
  EXPECT_EQ(policy,
            "default-src 'self'; connect-src 'self' http://ipc.kestrelvane.localhost http://localhost:* "
            "https://*.local https://*.mesh.example ws://localhost:* wss://*.local wss://*.mesh.example "
            "https://hub.local wss://hub.local https://hub.local:8443 wss://hub.local:8443 "
            "https://192.168.100.155 wss://192.168.100.155 https://192.168.100.155:8443 wss://192.168.100.155:8443 "
            "https://10.42.0.1 wss://10.42.0.1 https://10.42.0.1:8443 wss://10.42.0.1:8443 "
            "https://cloud.example.com wss://cloud.example.com; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'");
}

TEST(BuiltInConfig, MissingInternetOriginLeavesItOut) {
  const std::string policy = build_content_security_policy("hub.local", "mesh.example", "");
  EXPECT_NE(policy.find("wss://10.42.0.1:8443; img-src"), std::string::npos) << policy;
}

TEST(BuiltInConfig, WindowAndIdentity) {
  const BuiltInConfig config = make_built_in_config();
  EXPECT_EQ(config.identity.product_name, "KestrelVane");
  const Version& version = config.identity.version;
  // The three numbers and the version text are separate build definitions. Joining the numbers
  // with dots shows that they agree, so a text with a suffix fails here.
  EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch),
            KV_PROJECT_VERSION);
  EXPECT_TRUE(config.identity.identifier.ends_with(".desktop"));
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "KestrelVane");
  EXPECT_EQ(config.window.width, 1280);
  EXPECT_EQ(config.window.height, 800);
  EXPECT_EQ(config.window.min_width, 960);
  EXPECT_EQ(config.window.min_height, 640);
  EXPECT_TRUE(config.window.maximized);
  EXPECT_EQ(config.window.background[0], 9);
  EXPECT_EQ(config.window.background[1], 11);
  EXPECT_EQ(config.window.background[2], 13);
}

// The policy the host serves the page with: the built-in one, with the hash of
// the page's script.
TEST(BuiltInConfig, PolicyGainsTheScriptHash) {
  const std::string base = make_built_in_config().content_security_policy;
  const AssetResponse response = answer_asset_request(fixture_store(), "/", base);
  const auto policy = header_values(response, "Content-Security-Policy");
  // Asserted before policy[0] is read. It also matters by itself, since browsers enforce several
  // policies together.
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0], base + " " + std::string(FIXTURE_SCRIPT_HASH));
  EXPECT_TRUE(policy[0].ends_with("; script-src 'self' " + std::string(FIXTURE_SCRIPT_HASH))) << policy[0];
}

}  // namespace
}  // namespace kestrelvane

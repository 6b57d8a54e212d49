#pragma once

// Test helpers that look at the Secret Service from outside our store, as
// another program would, and decide whether its tests may run here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrelvane::platform::testing {

// Whether the tests against the real Secret Service run: only inside the
// throwaway service of tests/support/with-secret-service (which marks its
// environment), or when KV_REQUIRE_SECRET_SERVICE=1 insists. The user's own
// keyring is never written otherwise.
bool secret_service_tests_enabled();
// KV_REQUIRE_SECRET_SERVICE=1: a service that cannot be reached fails the
// tests instead of skipping them.
bool secret_service_required();
// Whether the session's Secret Service answers.
bool secret_service_reachable();

// While it lives, Secret Service connections opened anew look for the
// service under a D-Bus name nobody owns (libsecret takes the name from
// SECRET_SERVICE_BUS_NAME), as in a session without a Secret Service.
class ScopedUnreachableSecretService {
 public:
  ScopedUnreachableSecretService();
  ~ScopedUnreachableSecretService();
  ScopedUnreachableSecretService(const ScopedUnreachableSecretService&) = delete;
  ScopedUnreachableSecretService& operator=(const ScopedUnreachableSecretService&) = delete;

 private:
  std::optional<std::string> previous_;
};

// One item as stored, seen through libsecret directly.
struct RawItem {
  std::string collection;
  std::string label;
  std::map<std::string, std::string> attributes;
  std::vector<std::uint8_t> secret;
};

// Every item of our schema whose target attribute is `target_name`, in any
// collection.
std::vector<RawItem> raw_items(const std::string& target_name);
// Stores raw bytes under `target_name` with our schema, as another program
// might; returns false when the service refused.
bool plant_raw_item(const std::string& target_name, const std::vector<std::uint8_t>& secret);
// The object path of the collection behind the "default" alias.
std::string default_collection_path();

// Locks the default collection, as the session does when the screen locks;
// false when the service refused.
bool lock_default_collection();
// Unlocks the default collection again with the throwaway keyring's
// password, as the user would in the unlock prompt (this service has no
// prompter: every prompt it starts fails). Only inside
// tests/support/with-secret-service, which hands over the password.
bool unlock_default_collection();
bool default_collection_locked();

}  // namespace kestrelvane::platform::testing

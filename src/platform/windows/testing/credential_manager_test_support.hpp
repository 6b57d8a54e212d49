#pragma once

// Test support: the Credential Manager as another program sees it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace kestrelvane::platform::windows::testing {

// The blob of the generic credential `target_name` (none when absent).
std::vector<std::vector<std::uint8_t>> raw_credential_blobs(const std::string& target_name);
// Writes a generic credential with any blob, as another program might.
bool plant_raw_credential(const std::string& target_name, const std::vector<std::uint8_t>& blob);
// Wine keeps each credential under a registry key named after its target, so
// it cannot hold target names longer than about 240 characters, as Windows
// can. The reason under Wine, nothing on Windows.
std::optional<std::string> long_target_names_unsupported();
// A store whose every call fails as when the user's store is not available.
std::shared_ptr<CredentialStore> unreachable_credential_manager();

}  // namespace kestrelvane::platform::windows::testing

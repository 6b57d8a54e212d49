#pragma once
// The small asset store of the asset store's tests (testdata/asset_store_ui),
// for the tests that serve from it.

#include <string>
#include <string_view>
#include <vector>

#include "lib/asset_store.hpp"

namespace kestrelvane {

// Computed independently (openssl dgst -sha256 -binary | base64) from the
// fixture's script.
inline constexpr std::string_view FIXTURE_SCRIPT_HASH = "'sha256-4YLZKzUC7vxPVbRyVPJCS2EwEox/BGXtwoKNRMSdecE='";

inline const AssetStore& fixture_store() {
  static const AssetStore store(embedded_asset_table());
  return store;
}

// Every value of the header `name` in `response`, in order.
inline std::vector<std::string> header_values(const AssetResponse& response, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : response.headers) {
    if (key == name) values.push_back(value);
  }
  return values;
}

}  // namespace kestrelvane

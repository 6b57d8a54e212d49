#pragma once

#include <windows.h>

#include <wincred.h>

#include "platform/credential_store.hpp"

namespace kestrelvane::platform::windows {

// The calls the store makes into the Credential Manager. The system's own by
// default; tests stand in for a store that cannot be reached.
struct CredentialApi {
  decltype(&CredReadW) read = &CredReadW;
  decltype(&CredWriteW) write = &CredWriteW;
  decltype(&CredDeleteW) remove = &CredDeleteW;
  decltype(&CredFree) free = &CredFree;
};

// The Windows Credential Manager of the signed-in user: one generic
// credential per entry, kept across log-ons and roaming with the profile.
class CredentialManagerStore final : public CredentialStore {
 public:
  explicit CredentialManagerStore(CredentialApi api = {}) : api_(api) {}

  ReadResult read_blob(const std::string& target_name) override;
  bool write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) override;
  DeleteStatus delete_entry(const std::string& target_name) override;

 private:
  CredentialApi api_;
};

}  // namespace kestrelvane::platform::windows

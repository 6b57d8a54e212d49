#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/secure_memory.hpp"

namespace kestrelvane::platform {

// One entry of the system's credential store. The target name alone
// identifies it; the user name and comment are kept beside the secret.
struct CredentialEntry {
  std::string target_name;
  std::string user_name;
  std::string comment;
};

enum class ReadStatus { found, not_found, failed };

struct ReadResult {
  ReadStatus status = ReadStatus::failed;
  // The stored blob exactly as found (only when `found`). Every backend keeps
  // the secret as UTF-16LE bytes without a terminator, but another program
  // may have written anything under the same target name.
  SecretBytes blob;
};

enum class DeleteStatus { deleted, not_found, failed };

// The user's secure credential store. Each call is one operation on one
// entry; no call ever reports why the system failed, only that it did.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual ReadResult read_blob(const std::string& target_name) = 0;
  // Creates the entry or replaces an existing one of the same target name
  // whole. False when the system did not store it.
  virtual bool write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) = 0;
  virtual DeleteStatus delete_entry(const std::string& target_name) = 0;
};

// The credential store of the signed-in user on this platform (on Linux the
// Secret Service of the session bus).
std::shared_ptr<CredentialStore> make_system_credential_store();

}  // namespace kestrelvane::platform

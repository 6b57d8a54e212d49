#pragma once

#include <mutex>

#include "platform/credential_store.hpp"

struct _SecretService;

namespace kestrelvane::platform {

// The schema of our items and its attributes: `target` (the target name,
// which alone identifies an item) and `user` (the user name).
inline constexpr const char* SECRET_SERVICE_SCHEMA_NAME = "org.kestrelvane.Desktop.Credential";
inline constexpr const char* SECRET_SERVICE_TARGET_ATTRIBUTE = "target";
inline constexpr const char* SECRET_SERVICE_USER_ATTRIBUTE = "user";

// The freedesktop Secret Service (gnome-keyring, KWallet and kin) through
// libsecret's synchronous calls, which may wait for the user (an unlock
// prompt): callers keep them off the window's thread. One item per target
// name in the default collection, labelled with the target name, holding the
// blob as an application/octet-stream secret. Locked items are unlocked when
// an operation touches them; one that stays locked fails the operation
// rather than reading as missing or being passed over.
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  SecretServiceCredentialStore() = default;
  ~SecretServiceCredentialStore() override;
  SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
  SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

  ReadResult read_blob(const std::string& target_name) override;
  bool write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) override;
  DeleteStatus delete_entry(const std::string& target_name) override;

 private:
  // The open connection, opened on first use; nullptr when the service cannot
  // be reached. Called with `mutex_` held.
  _SecretService* service();
  // Forgets the connection after a failure, so that the next call starts
  // afresh (the service may have restarted).
  void drop_service();

  std::mutex mutex_;
  _SecretService* service_ = nullptr;
};

}  // namespace kestrelvane::platform

/*
 * Carries the store's operations to the system through the function pointers in `api_`. Names are
 * first converted to wide text, and an operation whose conversion fails returns before it makes a
 * system call. Where a read or delete call fails, the last error separates an absent entry from a
 * real failure.
 */
#include "platform/windows/credential_manager_store.hpp"

#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform::windows {

ReadResult CredentialManagerStore::read_blob(const std::string& target_name) {
  ReadResult result;
  const auto target = to_wide(target_name);
  if (!target) return result;
  PCREDENTIALW credential = nullptr;
  if (!api_.read(target->c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    // The error code belongs to the thread and later system calls may overwrite it, so it is read
    // straight after the failed call.
    result.status = GetLastError() == ERROR_NOT_FOUND ? ReadStatus::not_found : ReadStatus::failed;
    return result;
  }
  result.status = ReadStatus::found;
  // Has to happen before the wipe and the free below, after which the system's buffer no longer
  // holds the secret.
  result.blob = SecretBytes(credential->CredentialBlob, credential->CredentialBlobSize);
  // The system's copy holds the secret too; it is zeroed before it goes back.
  if (credential->CredentialBlob) secure_wipe(credential->CredentialBlob, credential->CredentialBlobSize);
  // The system allocated the credential, so its own function must release it; this path is reached
  // only when the read succeeded.
  api_.free(credential);
  return result;
}

bool CredentialManagerStore::write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) {
  // These strings are not const because the structure takes writable pointers. It only borrows
  // them, so they must live until the write call returns.
  auto target = to_wide(entry.target_name);
  auto user = to_wide(entry.user_name);
  auto comment = to_wide(entry.comment);
  if (!target || !user || !comment) return false;
  wchar_t no_alias[] = L"";

  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target->data();
  credential.Comment = comment->data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  // The system only reads the blob.
  credential.CredentialBlob = blob.empty() ? nullptr : const_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = no_alias;
  credential.UserName = user->data();
  // An existing credential with the same target name and type is replaced.
  return api_.write(&credential, 0) != FALSE;
}

DeleteStatus CredentialManagerStore::delete_entry(const std::string& target_name) {
  const auto target = to_wide(target_name);
  if (!target) return DeleteStatus::failed;
  if (api_.remove(target->c_str(), CRED_TYPE_GENERIC, 0)) return DeleteStatus::deleted;
  return GetLastError() == ERROR_NOT_FOUND ? DeleteStatus::not_found : DeleteStatus::failed;
}

}  // namespace kestrelvane::platform::windows

namespace kestrelvane::platform {

std::shared_ptr<CredentialStore> make_system_credential_store() {
  return std::make_shared<windows::CredentialManagerStore>();
}

}  // namespace kestrelvane::platform

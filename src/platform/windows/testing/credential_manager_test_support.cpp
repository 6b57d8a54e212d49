/*
 * Lets tests work on generic credentials through the Win32 calls directly, so the bytes they read
 * or plant bypass the store class. It also builds a CredentialManagerStore over three substitute
 * functions, each failing with the same logon-session error.
 */
#include "platform/windows/testing/credential_manager_test_support.hpp"

#include "platform/windows/credential_manager_store.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform::windows::testing {
namespace {

// The error code is set before returning FALSE because Win32 callers learn the reason from
// GetLastError.
BOOL WINAPI no_session_read(LPCWSTR, DWORD, DWORD, PCREDENTIALW*) {
  SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
  return FALSE;
}
BOOL WINAPI no_session_write(PCREDENTIALW, DWORD) {
  SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
  return FALSE;
}
BOOL WINAPI no_session_delete(LPCWSTR, DWORD, DWORD) {
  SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
  return FALSE;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> raw_credential_blobs(const std::string& target_name) {
  const auto target = to_wide(target_name);
  PCREDENTIALW credential = nullptr;
  if (!target || !CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &credential)) return {};
  // The bytes are copied out here because CredFree releases the credential together with its blob.
  std::vector<std::uint8_t> blob(credential->CredentialBlob,
                                 credential->CredentialBlob + credential->CredentialBlobSize);
  CredFree(credential);
  return {blob};
}

bool plant_raw_credential(const std::string& target_name, const std::vector<std::uint8_t>& blob) {
  auto target = to_wide(target_name);
  if (!target) return false;
  // CREDENTIALW holds non-const pointers, so the blob, target and user name are mutable locals
  // that must stay alive until CredWriteW returns.
  std::vector<std::uint8_t> copy = blob;
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target->data();
  credential.CredentialBlobSize = static_cast<DWORD>(copy.size());
  credential.CredentialBlob = copy.empty() ? nullptr : copy.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  wchar_t user[] = L"another program";
  credential.UserName = user;
  return CredWriteW(&credential, 0) != FALSE;
}

std::optional<std::string> long_target_names_unsupported() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports wine_get_version and the Windows one does not, so a failed lookup means
  // no limit is reported.
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return std::nullopt;
  return "Wine's credential store refuses target names longer than about 240 characters";
}

std::shared_ptr<CredentialStore> unreachable_credential_manager() {
  CredentialApi api;
  api.read = &no_session_read;
  api.write = &no_session_write;
  api.remove = &no_session_delete;
  return std::make_shared<CredentialManagerStore>(api);
}

}  // namespace kestrelvane::platform::windows::testing

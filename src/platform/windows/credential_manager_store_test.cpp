/*
 * Swaps the system's read and delete calls for ones that always fail with a chosen code, so the
 * sorting of errors is tested without touching real credentials.
 */
#include "platform/windows/credential_manager_store.hpp"

#include <gtest/gtest.h>

namespace kestrelvane::platform::windows {
namespace {

// Only "no such credential" means absent; every other failure is a failure.
TEST(CredentialManagerStore, TellsAbsentEntriesFromFailures) {
  struct Case {
    DWORD error;
    ReadStatus read;
    DeleteStatus removed;
  };
  // Static, because lambdas that become plain function pointers cannot capture a local variable.
  static DWORD failure = 0;
  // The write and free pointers keep their system defaults; neither is reached, since nothing is
  // written and a failed read has nothing to free.
  CredentialApi api;
  api.read = [](LPCWSTR, DWORD, DWORD, PCREDENTIALW*) -> BOOL {
    SetLastError(failure);
    return FALSE;
  };
  api.remove = [](LPCWSTR, DWORD, DWORD) -> BOOL {
    SetLastError(failure);
    return FALSE;
  };
  CredentialManagerStore store(api);
  for (const Case& c : {Case{ERROR_NOT_FOUND, ReadStatus::not_found, DeleteStatus::not_found},
                        Case{ERROR_NO_SUCH_LOGON_SESSION, ReadStatus::failed, DeleteStatus::failed},
                        Case{ERROR_ACCESS_DENIED, ReadStatus::failed, DeleteStatus::failed},
                        Case{ERROR_INVALID_PARAMETER, ReadStatus::failed, DeleteStatus::failed}}) {
    failure = c.error;
    EXPECT_EQ(store.read_blob("a.KestrelVane Desktop").status, c.read) << c.error;
    EXPECT_EQ(store.delete_entry("a.KestrelVane Desktop"), c.removed) << c.error;
  }
}

}  // namespace
}  // namespace kestrelvane::platform::windows

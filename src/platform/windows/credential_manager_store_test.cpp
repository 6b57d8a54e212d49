#include "platform/windows/credential_manager_store.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "app/credential_commands.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform::windows {
namespace {

// The fields of the credential behind one account, as the Credential Manager
// keeps them.
TEST(CredentialManagerStore, WritesAGenericEnterpriseCredentialNamedAfterAccountAndService) {
  boost::asio::io_context runtime;
  ManagedState state;
  CommandDispatcher dispatcher(state, runtime.get_executor());
  register_credential_commands(dispatcher, make_system_credential_store());
  const std::string account = "kv-fields-" + std::to_string(GetCurrentProcessId());
  // The credential commands answer from their own thread: wait for it.
  auto answered = std::make_shared<std::promise<Outcome>>();
  Responder responder([answered](Outcome o) { answered->set_value(std::move(o)); });
  dispatcher.invoke_handler("credential_store_write", CallPayload{{{"account", account}, {"secret", "s3cret"}}},
                            responder);
  const std::optional<Outcome> answer = answered->get_future().get();
  ASSERT_TRUE(answer && answer->ok);

  const std::wstring target = *to_wide(account + ".KestrelVane Desktop");
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(credential->Flags, 0u);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(credential->TargetName), target);
  ASSERT_NE(credential->UserName, nullptr);
  EXPECT_EQ(to_utf8(credential->UserName), account);
  EXPECT_TRUE(credential->TargetAlias == nullptr || credential->TargetAlias[0] == L'\0');
  ASSERT_NE(credential->Comment, nullptr);
  const std::size_t comment_length = std::wstring(credential->Comment).size();
  EXPECT_GT(comment_length, 0u);
  EXPECT_LE(comment_length, 256u);
  EXPECT_EQ(credential->AttributeCount, 0u);
  const std::vector<std::uint8_t> blob(credential->CredentialBlob,
                                       credential->CredentialBlob + credential->CredentialBlobSize);
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{'s', 0, '3', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0}));
  CredFree(credential);
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}

// Only "no such credential" means absent; every other failure is a failure.
TEST(CredentialManagerStore, TellsAbsentEntriesFromFailures) {
  struct Case {
    DWORD error;
    ReadStatus read;
    DeleteStatus removed;
  };
  static DWORD failure = 0;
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

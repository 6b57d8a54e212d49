/*
 * Checks write_private_file by reading back what it left on disk: the content through read_file,
 * the access list through the Windows security functions. The two tests of successful writes share
 * expect_only_the_user, which compares the list with the user of this process's token. The last
 * test checks that a failed write changes nothing around it.
 */
#include "platform/private_file.hpp"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include "platform/windows/testing/wine_test_support.hpp"

namespace kestrelvane::platform::windows {
namespace {

using testing::read_file;
using testing::write_file;

// The file's access list: entries that allow everything to the user running
// the test and to no one else. (Wine adds the system account, as Windows
// grants it to itself anyway.)
void expect_only_the_user(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may open the file";

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  // Sid points into buffer, not into the token, so it stays valid after the token is closed.
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  char system_buffer[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_buffer;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_buffer, &system_size));

  bool user_has_all = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    // The cast above fits this entry type only, so the type is checked before the mask and the
    // user are read.
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The identifier lies inside the entry itself and begins at SidStart, so the address of that
    // field is the address of the whole identifier.
    PSID sid = &ace->SidStart;
    EXPECT_TRUE(EqualSid(sid, user) || EqualSid(sid, system_buffer)) << "entry " << i << " grants someone else";
    // All bits of FILE_ALL_ACCESS must be set; an entry for reading alone does not count.
    if (EqualSid(sid, user) && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) user_has_all = true;
  }
  EXPECT_TRUE(user_has_all);
  // dacl points into descriptor, so this may be freed only after the loop.
  LocalFree(descriptor);
}

TEST(WindowsPrivateFile, WritesAFileOnlyTheUserCanOpen) {
  testing::TempDir dir;
  const auto path = dir / "kestrelvane-wlan-1.xml";
  ASSERT_TRUE(write_private_file(path, "secret\n"));
  EXPECT_EQ(read_file(path), "secret\n");
  expect_only_the_user(path);
}

TEST(WindowsPrivateFile, ReplacesAnEarlierFileWhole) {
  testing::TempDir dir;
  const auto path = dir / "kestrelvane-wlan-1.xml";
  // Longer than "new", so that overwriting in place without cutting the file would leave a visible
  // tail.
  write_file(path, "a much longer earlier content");
  ASSERT_TRUE(write_private_file(path, "new"));
  EXPECT_EQ(read_file(path), "new");
  expect_only_the_user(path);
}

TEST(WindowsPrivateFile, FailsWithoutLeavingAnythingWhereNoFileCanBe) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "taken");
  // DeleteFileW does not remove a folder, so the name stays taken and CREATE_NEW fails.
  EXPECT_FALSE(write_private_file(dir / "taken", "secret"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  EXPECT_FALSE(write_private_file(dir / "missing" / "file.xml", "secret"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows

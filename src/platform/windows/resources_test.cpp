// The resources every Windows executable of the program carries (this test
// executable links the same resource script).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/text_rules.hpp"
#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform::windows {
namespace {

// Reads the version block from the executable's file on disk. An empty result means that a step
// failed, so callers must check for it before they query the block.
std::vector<BYTE> own_version_info() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  std::vector<BYTE> data(size);
  if (size == 0 || !GetFileVersionInfoW(self, 0, size, data.data())) data.clear();
  return data;
}

std::string version_text(std::vector<BYTE>& info, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  // The table is named by language and code page in hexadecimal: 0409 is US English and 04b0 is
  // 1200, UTF-16.
  const std::wstring path = L"\\StringFileInfo\\040904b0\\" + name;
  // A string that is present but empty also counts as missing. The marker differs from the
  // expected values, so the comparison fails and shows it.
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return "<missing>";
  return to_utf8(static_cast<const wchar_t*>(value));
}

TEST(WindowsResources, VersionInformationNamesTheProductAndItsVersion) {
  std::vector<BYTE> info = own_version_info();
  ASSERT_FALSE(info.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The build's version, major.minor.patch.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(KV_VERSION_MINOR, KV_VERSION_MAJOR));
  // MAKELONG takes the low half first. Version 2.5.1 would give 0x00020005 in the MS field and
  // 0x00010000 here.
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, KV_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(KV_VERSION_MINOR, KV_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, KV_VERSION_PATCH));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // 1033 is 0x0409, the language half of the table name that version_text looks up.
  EXPECT_EQ(translation[0], 1033);

  struct Case {
    const wchar_t* name;
    const char* value;
  };
  for (const Case& c : {Case{L"CompanyName", "kestrelvane"}, Case{L"FileDescription", "KestrelVane"},
                        Case{L"ProductName", "KestrelVane"}, Case{L"FileVersion", KV_VERSION},
                        Case{L"ProductVersion", KV_VERSION}}) {
    EXPECT_EQ(version_text(info, c.name), c.value) << to_utf8(c.name);
  }
}

TEST(WindowsResources, ManifestSelectsCommonControlsSix) {
  // Number 1 is where the loader looks for the manifest of an executable.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // Resource data carries no closing null, so the length has to come from SizeofResource.
  const std::string manifest(bytes, SizeofResource(nullptr, found));
  // The attributes are searched for one by one, so their order and the spacing between them do not
  // matter.
  for (const char* piece : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
                            "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_NE(manifest.find(piece), std::string::npos) << piece;
  }

  // The loader honoured it: the subclassing functions come from the
  // side-by-side assembly of version 6, not from the system folder's copy.
  HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
  // GetModuleHandleW loads nothing; null would mean that comctl32 is not in this process at all.
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(comctl, path, MAX_PATH), 0u);
  // File names on Windows may come in either case, so the path is lowered to match the lower-case
  // pieces below.
  const std::string loaded = ascii_lower(to_utf8(path));
  EXPECT_NE(loaded.find("\\winsxs\\"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos) << loaded;
}

#pragma pack(push, 2)
// Matches the stored layout of 14 bytes: 4 + 4 + 4 + 2. With default packing the struct would grow
// to 16 bytes, and entries[1] would be read two bytes too late.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
// These 6 bytes come first, and count entries follow directly after them.
struct GroupIconHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

TEST(WindowsResources, IconGroup32512HoldsSevenImagesOf32Bits) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(found, nullptr);
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  const auto* header = reinterpret_cast<const GroupIconHeader*>(data);
  // Type 1 marks icons; cursors use 2.
  ASSERT_EQ(header->type, 1);
  ASSERT_EQ(header->count, 7);
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(data + sizeof(GroupIconHeader));
  std::vector<int> sizes;
  for (int i = 0; i < header->count; ++i) {
    // The width is a single byte, which cannot hold 256, so the format stores that size as 0.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].width, entries[i].height);
    EXPECT_EQ(entries[i].bit_count, 32);
    // An entry holds no pixels, just the number of a separate icon resource, so the group could
    // name an image that is not there.
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3) /* RT_ICON */), nullptr);
  }
  // The order counts as well: the images must be stored from smallest to largest.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512)), nullptr);
}

}  // namespace
}  // namespace kestrelvane::platform::windows

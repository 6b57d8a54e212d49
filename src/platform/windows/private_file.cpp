/*
 * Writes content to a newly created file whose access list names the signed-in user. The list is
 * built from the process token first; then an earlier file is deleted, a new one is created with
 * the list already attached, and the content follows in chunks. A failed step gives false, and a
 * file that could not be filled is deleted again.
 */
#include "platform/private_file.hpp"

#include <windows.h>

#include <sddl.h>

#include <optional>
#include <string>

#include "platform/windows/wide_text.hpp"

namespace kestrelvane::platform {
namespace {

// "D:P(A;;FA;;;<user>)": a protected list with one entry, full access for the
// signed-in user; nothing inherited from the folder.
std::optional<std::wstring> owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // This first call is expected to fail; it is made for the byte count it leaves in size. If size
  // stays 0, no descriptor is built.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::optional<std::wstring> descriptor;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      descriptor = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return descriptor;
}

}  // namespace

bool write_private_file(const std::filesystem::path& path, std::string_view content) {
  const auto descriptor_text = owner_only_descriptor();
  if (!descriptor_text) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text->c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  // Removes a link itself, never what it points to.
  DeleteFileW(path.c_str());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // CREATE_NEW: whatever another program planted in between is not opened.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool written = true;
  std::size_t offset = 0;
  while (offset < content.size()) {
    // The cap of 1 MiB keeps the count within a DWORD: 2.5 MiB go out as 1, 1 and 0.5 MiB if each
    // write is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - offset, 1u << 20));
    DWORD done = 0;
    if (!WriteFile(file, content.data() + offset, chunk, &done, nullptr) || done == 0) {
      written = false;
      break;
    }
    offset += done;
  }
  CloseHandle(file);
  // The file was opened without sharing, so it has to be closed before it can be deleted.
  if (!written) DeleteFileW(path.c_str());
  return written;
}

}  // namespace kestrelvane::platform

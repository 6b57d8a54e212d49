// The private file on POSIX systems. The program itself writes none on
// Linux: this exists so that the Windows backend's WLAN profile is written in
// the tests here.

#include "platform/private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrelvane::platform {

bool write_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::string name = path.string();
  // Removing first replaces an earlier file; unlink never follows a link. In
  // a shared directory another user's entry cannot be removed, and the
  // exclusive create below then fails rather than writing into it.
  ::unlink(name.c_str());
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;

  bool ok = true;
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(name.c_str());
  return ok;
}

}  // namespace kestrelvane::platform

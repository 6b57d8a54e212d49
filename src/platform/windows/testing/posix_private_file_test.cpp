/*
 * Checks write_private_file against real files in a scratch directory: the content and mode of a
 * new file, replacement of an existing one, links at the path, and paths where creation must fail.
 */
#include "platform/private_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::platform {
namespace {

using namespace kestrelvane::testing;

// Uses lstat so that a link would report its own mode, not its target's. The mask drops the file
// type bits and keeps the permission and special bits.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PosixPrivateFile, WritesAFileOnlyTheUserCanRead) {
  ScratchDir dir;
  const auto path = dir / "profile.xml";
  // The umask belongs to the whole process, so it is restored before the first ASSERT, which could
  // leave the test early.
  const mode_t old_mask = ::umask(0);  // even with a permissive umask
  const bool written = write_private_file(path, "secret\n");
  ::umask(old_mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(path), "secret\n");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(PosixPrivateFile, ReplacesAnEarlierFile) {
  ScratchDir dir;
  const auto path = dir / "profile.xml";
  // Longer old content and wide-open permissions would both show through if the old file were
  // reused.
  write_file(path, "a much longer earlier content");
  std::filesystem::permissions(path, std::filesystem::perms::all);
  ASSERT_TRUE(write_private_file(path, "new"));
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(PosixPrivateFile, NeverWritesThroughALink) {
  ScratchDir dir;
  const auto target = dir / "target.txt";
  const auto path = dir / "profile.xml";
  write_file(target, "untouched");
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(write_private_file(path, "secret"));
  EXPECT_EQ(read_file(target), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_file(path), "secret");

  // A dangling link is not followed either.
  const auto dangling = dir / "dangling.xml";
  std::filesystem::create_symlink(dir / "nowhere.txt", dangling);
  ASSERT_TRUE(write_private_file(dangling, "secret"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.txt"));
}

TEST(PosixPrivateFile, FailsWhereNoFileCanBeCreated) {
  ScratchDir dir;
  // A directory can't be unlinked, so the exclusive create finds the name taken.
  std::filesystem::create_directory(dir / "in-the-way");
  EXPECT_FALSE(write_private_file(dir / "in-the-way", "secret"));
  EXPECT_FALSE(write_private_file(dir / "no-such-dir" / "profile.xml", "secret"));
}

}  // namespace
}  // namespace kestrelvane::platform

// A Profile keeps its last parse between reads; these tests change the file
// behind its back in every way that keeps the size and must still be seen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/profile.h"
#include "temp_dir.h"

namespace orvika {
namespace {

using test::TempDir;
using test::WriteFile;

timespec MtimeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

void SetMtime(const std::filesystem::path& file, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

ino_t InodeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_ino;
}

TEST(ProfileCache, InPlaceRewriteOfAnOldFileIsSeen) {
  TempDir dir;
  const auto file = dir / "t.ini";
  WriteFile(file, "[M]\nk=aaaa\n");
  timespec old = MtimeOf(file);
  old.tv_sec -= 3600;
  SetMtime(file, old);

  const Profile ini(file);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "aaaa");
  const ino_t inode = InodeOf(file);
  WriteFile(file, "[M]\nk=bbbb\n");
  ASSERT_EQ(InodeOf(file), inode);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "bbbb");
}

TEST(ProfileCache, RewriteWithinTheSameTimestampTickIsSeen) {
  // Same inode, same size, same modification time: only the content differs,
  // as when a rewrite lands in the same tick of the file system's clock.
  TempDir dir;
  const auto file = dir / "t.ini";
  WriteFile(file, "[M]\nk=aaaa\n");
  const timespec stamp = MtimeOf(file);

  const Profile ini(file);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "aaaa");
  WriteFile(file, "[M]\nk=bbbb\n");
  SetMtime(file, stamp);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "bbbb");
  WriteFile(file, "[M]\nk=cccc\n");
  SetMtime(file, stamp);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "cccc");
}

TEST(ProfileCache, ReplacementByRenameIsSeen) {
  TempDir dir;
  const auto file = dir / "t.ini";
  WriteFile(file, "[M]\nk=aaaa\n");
  timespec old = MtimeOf(file);
  old.tv_sec -= 3600;
  SetMtime(file, old);

  const Profile ini(file);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "aaaa");
  WriteFile(dir / "other", "[M]\nk=bbbb\n");
  SetMtime(dir / "other", old);
  ASSERT_EQ(std::rename((dir / "other").c_str(), file.c_str()), 0);
  EXPECT_EQ(ini.ReadString("M", "k", ""), "bbbb");

  std::filesystem::remove(file);
  EXPECT_EQ(ini.ReadString("M", "k", "gone"), "gone");
  WriteFile(file, "[M]\nk=cccc\n");
  EXPECT_EQ(ini.ReadString("M", "k", ""), "cccc");
}

TEST(ProfileCache, OwnWritesAndOtherObjectsWritesAreSeen) {
  TempDir dir;
  const auto file = dir / "t.ini";
  WriteFile(file, "[M]\nk=1\n");
  timespec old = MtimeOf(file);
  old.tv_sec -= 3600;
  SetMtime(file, old);

  Profile a(file);
  Profile b(file);
  EXPECT_EQ(a.ReadInteger("M", "k", 0), 1);
  EXPECT_EQ(b.ReadInteger("M", "k", 0), 1);
  a.WriteInteger("M", "k", 2);
  EXPECT_EQ(a.ReadInteger("M", "k", 0), 2);
  EXPECT_EQ(b.ReadInteger("M", "k", 0), 2);
  b.WriteInteger("M", "k", 3);
  EXPECT_EQ(a.ReadInteger("M", "k", 0), 3);

  // Copies and moved-to objects read the same file.
  const Profile copy = a;
  Profile moved = std::move(b);
  EXPECT_EQ(copy.ReadInteger("M", "k", 0), 3);
  EXPECT_EQ(moved.ReadInteger("M", "k", 0), 3);
  EXPECT_EQ(moved.FileName(), file);
}

}  // namespace
}  // namespace orvika

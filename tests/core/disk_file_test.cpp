// Replacing a file keeps who owns it: root saving a user's settings must not
// make them root's, and one who may not give a file away still saves it.

#include "core/disk_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace orvika {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr uid_t kUser = 4321;
constexpr gid_t kGroup = 8765;
// The writer that may not give files away.
constexpr uid_t kOther = 65534;
constexpr gid_t kOtherGroup = 65534;

struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ReplaceDiskFile, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can hand a file to another user";
  TempDir dir;
  const auto file = dir / "orvika.ini";
  WriteFile(file, "old");
  ASSERT_EQ(::chown(file.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

  ASSERT_TRUE(ReplaceDiskFile(file, "new"));
  const struct stat st = StatOf(file);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(file), "new");
}

struct RefusedCase {
  const char* name;
  std::vector<gid_t> groups;  // the writer's supplementary groups
  gid_t group_after;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedOwnerTest : public testing::TestWithParam<RefusedCase> {};

// The writer saves a file it may write but not give back to its owner: the
// save succeeds, the file is the writer's, and keeps its group when the
// writer belongs to it.
TEST_P(RefusedOwnerTest, ARefusedChangeOfOwnerDoesNotFailTheSave) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can play another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const auto file = dir / "orvika.ini";
  WriteFile(file, "old");
  ASSERT_EQ(::chown(file.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

  const std::vector<gid_t> groups = GetParam().groups;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No test macros here: the answer is the exit status.
    const bool became = ::setgroups(groups.size(), groups.data()) == 0 &&
                        ::setgid(kOtherGroup) == 0 && ::setuid(kOther) == 0;
    if (!became)
      ::_exit(2);
    ::_exit(ReplaceDiskFile(file, "new") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not become the other user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
  EXPECT_EQ(ReadFile(file), "new");
  const struct stat st = StatOf(file);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_gid, GetParam().group_after);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

INSTANTIATE_TEST_SUITE_P(Writers, RefusedOwnerTest,
                         testing::Values(RefusedCase{"OutsideTheGroup", {}, kOtherGroup},
                                         RefusedCase{"InTheGroup", {kGroup}, kGroup}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvika

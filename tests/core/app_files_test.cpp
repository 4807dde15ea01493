// Where the program's files are: beside the executable, in the per-user
// folder when the executable's folder cannot be written, and the delivered
// files of an installed copy under share/orvika.

#include "core/app_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/config_home.h"
#include "core/profile.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace orvika {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

TEST(ConfigHome, FollowsTheBaseDirectoryRules) {
  const struct {
    const char* xdg;
    const char* home;
    const char* dir;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},           // empty is unset
      {"cfg", "/home/u", "/home/u/.config"},        // relative is ignored
      {nullptr, nullptr, ""},                       // nowhere to go
      {nullptr, "home/u", ""},                      // relative home too
      {"/with space/c", nullptr, "/with space/c"},  // home not needed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigHome(c.xdg, c.home), fs::path(c.dir))
        << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
  }
}

class UserFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const fs::path exe_ = dir_ / "bin" / "orvika";
  const fs::path config_ = dir_ / "home" / ".config" / "orvika";
};

TEST_F(UserFileTest, AWritableFolderKeepsTheFilesBesideTheExecutable) {
  EXPECT_EQ(UserFile(exe_, ".ini", true, config_), dir_ / "bin" / "orvika.ini");
  EXPECT_EQ(UserFile(exe_, ".lst", true, config_), dir_ / "bin" / "orvika.lst");
  EXPECT_FALSE(fs::exists(dir_ / "home")) << "the per-user folder is made only when chosen";
}

TEST_F(UserFileTest, AReadOnlyFolderMovesThemToAPrivateConfigFolderReadyForWrites) {
  const fs::path ini = UserFile(exe_, ".ini", false, config_);
  EXPECT_EQ(ini, config_ / "orvika.ini");
  EXPECT_EQ(UserFile(exe_, ".lst", false, config_), config_ / "orvika.lst");
  EXPECT_EQ(UserFile(dir_ / "bin" / "viewer.bin", ".ini", false, config_), config_ / "viewer.ini");

  // Every missing folder of the chain was made, private to the user.
  for (const fs::path& d : {dir_ / "home", dir_ / "home" / ".config", config_}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  // The first write lands without anything else preparing the folder.
  Profile profile(ini);
  profile.WriteInteger("Main", "HttpPort", 8090);
  EXPECT_EQ(ReadFile(ini), "[Main]\nHttpPort=8090\n");
  // Choosing again with the folder present changes nothing.
  EXPECT_EQ(UserFile(exe_, ".ini", false, config_), ini);
  EXPECT_EQ(ReadFile(ini), "[Main]\nHttpPort=8090\n");
}

TEST_F(UserFileTest, WithNoConfigFolderTheFilesStayBesideTheExecutable) {
  EXPECT_EQ(UserFile(exe_, ".ini", false, fs::path()), dir_ / "bin" / "orvika.ini");
}

TEST_F(UserFileTest, TheEnvironmentDecidesFromTheRealFolder) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  fs::create_directories(dir_ / "bin");
  EXPECT_EQ(UserFile(exe_, ".ini"), dir_ / "bin" / "orvika.ini");

  // A folder that does not exist cannot be written, not even by root.
  const fs::path gone = dir_ / "gone" / "orvika";
  EXPECT_EQ(UserFile(gone, ".lst"), dir_ / "xdg" / "orvika" / "orvika.lst");
  EXPECT_TRUE(fs::is_directory(dir_ / "xdg" / "orvika"));

  {
    const ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv home("HOME", (dir_ / "h").string());
    EXPECT_EQ(UserFile(gone, ".ini"), dir_ / "h" / ".config" / "orvika" / "orvika.ini");
  }

  if (::geteuid() != 0) {  // root writes through mode bits
    fs::create_directories(dir_ / "ro");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(UserFile(dir_ / "ro" / "orvika", ".ini"), dir_ / "xdg" / "orvika" / "orvika.ini");
  }
}

TEST(InstalledExecutable, IsOneInTheInstallFolderOrUnderUsrOrOpt) {
  TempDir dir;
  fs::create_directories(dir / "prefix" / "bin");
  const fs::path bindir = dir / "prefix" / "bin";
  const struct {
    fs::path exe;
    bool installed;
  } cases[] = {
      {"/usr/bin/orvika", true},
      {"/usr/local/bin/orvika", true},
      {"/opt/orvika/bin/orvika", true},
      {"/usr/bin/../local/bin/orvika", true},
      {"/usrx/bin/orvika", false},
      {"/optional/orvika", false},
      {dir / "build" / "orvika", false},  // a build folder
      {dir / "portable" / "orvika", false},
      {bindir / "orvika", true},                        // where this build installs
      {dir / "prefix" / "bin" / "." / "orvika", true},  // however it is spelled
      {dir / "prefix" / "orvika", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsInstalledExecutable(c.exe, bindir), c.installed) << c.exe;
  EXPECT_FALSE(IsInstalledExecutable(dir / "prefix" / "bin" / "orvika", fs::path()));
}

// Run as root an installed copy may write /usr/bin, and must not.
TEST_F(UserFileTest, AnInstalledCopyKeepsItsFilesPerUserEvenWhereItMayWrite) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  fs::create_directories(dir_ / "bin");
  const fs::path bindir = dir_ / "bin";
  EXPECT_EQ(UserFile(exe_, ".ini", bindir), dir_ / "xdg" / "orvika" / "orvika.ini");
  EXPECT_EQ(UserFile(exe_, ".lst", bindir), dir_ / "xdg" / "orvika" / "orvika.lst");
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "orvika.ini"));
  // A copy elsewhere (a build or portable folder) keeps them beside itself.
  EXPECT_EQ(UserFile(exe_, ".ini", dir_ / "elsewhere"), dir_ / "bin" / "orvika.ini");
}

TEST_F(UserFileTest, AnUpgradedCopyAdoptsTheFilesItsEarlierVersionLeftBesideIt) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  const fs::path bindir = dir_ / "bin";
  const fs::path config = dir_ / "xdg" / "orvika";
  fs::create_directories(bindir);
  WriteFile(bindir / "orvika.ini", "[Main]\nCurrentCam=2\n");
  WriteFile(bindir / "orvika.lst", "http://u:p@cam/a.jpg\tDoor\n");

  EXPECT_EQ(UserFile(exe_, ".ini", bindir), config / "orvika.ini");
  EXPECT_EQ(UserFile(exe_, ".lst", bindir), config / "orvika.lst");
  EXPECT_EQ(ReadFile(config / "orvika.ini"), "[Main]\nCurrentCam=2\n");
  EXPECT_EQ(ReadFile(config / "orvika.lst"), "http://u:p@cam/a.jpg\tDoor\n");
  struct stat st;
  ASSERT_EQ(::stat((config / "orvika.lst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "it may hold passwords";
  // The old files stay as they were.
  EXPECT_EQ(ReadFile(bindir / "orvika.lst"), "http://u:p@cam/a.jpg\tDoor\n");

  // Once: what the user changed since is never overwritten by the old file.
  WriteFile(config / "orvika.ini", "[Main]\nCurrentCam=0\n");
  EXPECT_EQ(UserFile(exe_, ".ini", bindir), config / "orvika.ini");
  EXPECT_EQ(ReadFile(config / "orvika.ini"), "[Main]\nCurrentCam=0\n");
}

TEST(AdoptEarlierFile, MakesNothingWithoutAnEarlierFile) {
  TempDir dir;
  AdoptEarlierFile(dir / "absent.ini", dir / "new.ini");
  EXPECT_FALSE(fs::exists(dir / "new.ini"));
  fs::create_directories(dir / "folder.ini");  // not a file
  AdoptEarlierFile(dir / "folder.ini", dir / "new.ini");
  EXPECT_FALSE(fs::exists(dir / "new.ini"));
}

TEST(DataDir, PrefersTheExecutablesFolderThenTheInstalledDataFolder) {
  enum Where { kNone = 0, kBeside = 1, kShared = 2, kSharedIsFolder = 4 };
  const struct {
    const char* exe_name;
    int lng;
    const char* dir;  // relative to the prefix
  } cases[] = {
      {"orvika", kBeside, "bin"},
      {"orvika", kShared, "share/orvika"},
      {"orvika", kBeside | kShared, "bin"},
      {"orvika", kNone, "bin"},
      {"orvika", kSharedIsFolder, "bin"},
      {"viewer", kShared, "share/orvika"},  // named like the executable there too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exe_name) + " " + std::to_string(c.lng));
    TempDir prefix;
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "orvika");
    const std::string lng = std::string(c.exe_name) + ".lng";
    if (c.lng & kBeside)
      WriteFile(prefix / "bin" / lng, "[MAIN]\n");
    if (c.lng & kShared)
      WriteFile(prefix.path() / "share" / "orvika" / lng, "[MAIN]\n");
    if (c.lng & kSharedIsFolder)
      fs::create_directories(prefix.path() / "share" / "orvika" / lng);

    const fs::path exe = prefix / "bin" / c.exe_name;
    EXPECT_EQ(DataDir(exe), prefix.path() / c.dir);
    EXPECT_EQ(DataFile(exe, ".lng"), prefix.path() / c.dir / lng);
  }
}

}  // namespace
}  // namespace orvika

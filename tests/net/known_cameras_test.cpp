// The file of https keys trusted on first use: what a line looks like, that
// the rest of the file survives a new line, that removing a line forgets the
// camera, and that copies of the program writing at once, or dying while
// they write, lose nothing.

#include "core/known_cameras.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "net/snapshot_client.h"
#include "scratch_dir.h"

namespace orvika {
namespace {

using test::ScratchDir;
using test::Slurp;
using test::Spill;

constexpr char kPinA[] = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr char kPinB[] = "sha256//BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=";

TEST(KnownCameras, TheDefaultStoreOfATestRunIsAScratchFolder) {
  // A client built without a store of its own must never touch the user's.
  const std::filesystem::path store = SnapshotClient::Trust{}.known_cameras;
  const std::filesystem::path scratch = std::filesystem::temp_directory_path();
  EXPECT_EQ(store.string().rfind((scratch / "orvika-config-").string(), 0), 0u) << store;
  EXPECT_EQ(store.filename(), "known_cameras");
}

TEST(KnownCameras, RecordsOneLinePerCameraInAPrivateFolder) {
  ScratchDir dir;
  const auto file = dir / "config" / "orvika" / "known_cameras";
  KnownCameras known(file);
  EXPECT_FALSE(known.Lookup("cam:443"));
  ASSERT_TRUE(known.Record("Cam.Local:443", kPinA));
  ASSERT_TRUE(known.Record("[::1]:8443", kPinB));
  EXPECT_EQ(Slurp(file), std::string("cam.local:443 ") + kPinA + "\n[::1]:8443 " + kPinB + "\n");
  struct stat st;
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fresh reader, as the next start of the program.
  KnownCameras again(file);
  EXPECT_EQ(again.Lookup("CAM.local:443"), kPinA);
  EXPECT_EQ(again.Lookup("[::1]:8443"), kPinB);
  EXPECT_FALSE(again.Lookup("cam.local:8443"));
  EXPECT_FALSE(again.Lookup("cam.local"));
}

TEST(KnownCameras, HandEditsAreSeenAndKept) {
  ScratchDir dir;
  const auto file = dir / "known_cameras";
  Spill(file, std::string("# cameras I trust\n\n  cam:443\t") + kPinA + "  \r\nbroken-line\n");
  KnownCameras known(file);
  EXPECT_EQ(known.Lookup("cam:443"), kPinA);
  EXPECT_FALSE(known.Lookup("broken-line"));

  ASSERT_TRUE(known.Record("other:443", kPinB));
  EXPECT_EQ(Slurp(file), std::string("# cameras I trust\n\n  cam:443\t") + kPinA +
                             "  \r\nbroken-line\nother:443 " + kPinB + "\n");

  // The user removes a camera's line: it is forgotten by the same reader.
  Spill(file, std::string("other:443 ") + kPinB + "\n");
  EXPECT_FALSE(known.Lookup("cam:443"));
  EXPECT_EQ(known.Lookup("other:443"), kPinB);
}

// Another copy recorded the camera since this one last read the file: its
// line stays the only one, and a different key is not recorded beside it.
TEST(KnownCameras, TheLineAnotherCopyWroteFirstWins) {
  ScratchDir dir;
  const auto file = dir / "known_cameras";
  KnownCameras mine(file);
  KnownCameras other(file);
  EXPECT_FALSE(mine.Lookup("cam:443"));
  ASSERT_TRUE(other.Record("cam:443", kPinA));
  EXPECT_FALSE(mine.Record("Cam:443", kPinB));
  EXPECT_TRUE(mine.Record("cam:443", kPinA));
  EXPECT_EQ(Slurp(file), std::string("cam:443 ") + kPinA + "\n");
  EXPECT_EQ(mine.Lookup("cam:443"), kPinA);
}

// The writer as another process: argv[0] is the program.
pid_t Spawn(const std::vector<std::string>& args, int stdin_fd = -1, rlim_t file_size_limit = 0) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stdin_fd >= 0)
      ::dup2(stdin_fd, 0);
    if (file_size_limit > 0) {
      const rlimit size{file_size_limit, file_size_limit};
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &size);
      ::setrlimit(RLIMIT_CORE, &no_core);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(KnownCameras, TwoCopiesPinningAtOnceBothEndUpInTheFile) {
  ScratchDir dir;
  const auto file = dir / "known_cameras";
  Spill(file, "# cameras I trust\n");
  constexpr int kEach = 40;
  std::vector<std::string> hosts[2];
  int go[2][2];
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    std::vector<std::string> args = {ORVIKA_KNOWN_CAMERAS_WRITER, "--wait", file.string(),
                                     w ? kPinB : kPinA};
    for (int i = 0; i < kEach; ++i) {
      hosts[w].push_back("cam" + std::to_string(w) + "-" + std::to_string(i) + ":443");
      args.push_back(hosts[w].back());
    }
    ASSERT_EQ(::pipe(go[w]), 0);
    writers[w] = Spawn(args, go[w][0]);
    ASSERT_GT(writers[w], 0);
    ::close(go[w][0]);
  }
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(::write(go[w][1], "g", 1), 1);
    ::close(go[w][1]);
  }
  for (int w = 0; w < 2; ++w) {
    const int status = WaitFor(writers[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << ": " << status;
  }
  KnownCameras known(file);
  for (int w = 0; w < 2; ++w) {
    for (const std::string& host : hosts[w])
      EXPECT_EQ(known.Lookup(host), w ? kPinB : kPinA) << host;
  }
  const std::string text = Slurp(file);
  EXPECT_EQ(text.rfind("# cameras I trust\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * kEach);
}

std::vector<std::filesystem::path> TempFilesOf(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().rfind("." + file.filename().string() + ".", 0) == 0)
      found.push_back(entry.path());
  }
  return found;
}

// A writer killed in the middle of writing the new file (here by the file
// size limit, so the moment is certain) leaves the old file whole, and the
// next writer goes on from it.
TEST(KnownCameras, ATornTempFileNeverReplacesTheRealOne) {
  ScratchDir dir;
  const auto file = dir / "known_cameras";
  std::string existing = std::string("cam:443 ") + kPinA + "\n";
  for (int i = 0; i < 100; ++i)
    existing += "# padding line " + std::to_string(i) + "\n";
  Spill(file, existing);
  const pid_t writer = Spawn({ORVIKA_KNOWN_CAMERAS_WRITER, file.string(), kPinB, "crashed:443"}, -1,
                             existing.size() / 2);
  ASSERT_GT(writer, 0);
  const int status = WaitFor(writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(Slurp(file), existing);
  const auto torn = TempFilesOf(file);
  ASSERT_EQ(torn.size(), 1u) << "the writer did not die while writing";
  EXPECT_LT(std::filesystem::file_size(torn[0]), existing.size());

  KnownCameras known(file);
  EXPECT_FALSE(known.Lookup("crashed:443"));
  ASSERT_TRUE(known.Record("other:443", kPinB));
  EXPECT_EQ(Slurp(file), existing + "other:443 " + kPinB + "\n");
}

// What a power cut needs: the new file's bytes are on disk before it
// replaces the old one, and the folder holding the rename before Record
// returns. Seen in the system calls the writer makes (strace).
TEST(KnownCameras, NewFileIsOnDiskBeforeTheRenameAndTheRenameBeforeReturning) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace here (no ptrace?)";
  ScratchDir dir;
  const auto file = dir / "known_cameras";
  const auto trace = dir / "trace";
  // A leak check cannot run under ptrace: the traced writer goes without it.
  const pid_t tracer =
      Spawn({"/usr/bin/strace", "-qq", "-f", "-y", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
             trace.string(), "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
             ORVIKA_KNOWN_CAMERAS_WRITER, file.string(), kPinA, "cam:443"});
  ASSERT_GT(tracer, 0);
  const int status = WaitFor(tracer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(Slurp(file), std::string("cam:443 ") + kPinA + "\n");

  std::vector<std::string> calls;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);)
    calls.push_back(line);
  const std::string temp = "/.known_cameras.";
  const std::string folder = std::filesystem::canonical(dir.Path()).string();
  size_t rename = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find("rename") != std::string::npos && calls[i].find(temp) != std::string::npos)
      rename = i;
  }
  ASSERT_LT(rename, calls.size()) << Slurp(trace);
  bool temp_synced = false;
  for (size_t i = 0; i < rename; ++i) {
    temp_synced = temp_synced || (calls[i].find("sync(") != std::string::npos &&
                                  calls[i].find(temp) != std::string::npos);
  }
  bool folder_synced = false;
  for (size_t i = rename + 1; i < calls.size(); ++i) {
    folder_synced = folder_synced || (calls[i].find("sync(") != std::string::npos &&
                                      calls[i].find("<" + folder + ">") != std::string::npos);
  }
  EXPECT_TRUE(temp_synced) << Slurp(trace);
  EXPECT_TRUE(folder_synced) << Slurp(trace);
}

TEST(KnownCameras, ReadOnlyFileOrNoFolderIsNotWritten) {
  ScratchDir dir;
  const auto file = dir / "known_cameras";
  Spill(file, std::string("cam:443 ") + kPinA + "\n");
  ::chmod(file.c_str(), 0444);
  KnownCameras known(file);
  EXPECT_FALSE(known.Record("other:443", kPinB));
  EXPECT_EQ(Slurp(file), std::string("cam:443 ") + kPinA + "\n");
  EXPECT_FALSE(KnownCameras("").Record("other:443", kPinB));
  EXPECT_FALSE(KnownCameras("").Lookup("cam:443"));
}

}  // namespace
}  // namespace orvika

// The file of https keys trusted on first use: what a line looks like, that
// the rest of the file survives a new line, and that removing a line forgets
// the camera.

#include "core/known_cameras.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

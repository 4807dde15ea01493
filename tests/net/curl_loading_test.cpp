// libcurl is loaded, with the camera client plugin that links it, at the
// first fetch, not at start or by a poller that never fetched, and a libcurl
// that cannot be loaded fails fetches instead of the program. What is mapped is process-wide, so
// the checks run in a fresh process each (a death test re-executing this binary for the one test).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fake_camera.h"
#include "net/camera_client_plugin.h"
#include "net/snapshot_poller.h"
#include "poller_outcomes.h"
#include "scratch_dir.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using Kind = RunOutcome::Kind;
using test::CameraReply;
using test::FakeCamera;
using test::Outcomes;

bool Mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos)
      return true;
  }
  return false;
}

// The child's verdict: its exit code, and on failure why, on stderr.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(1);
}

[[noreturn]] void LoadsOnlyAtTheFirstFetch() {
  if (Mapped("libcurl.so"))
    Fail("libcurl is mapped at start: the test binary links it");
  PictureSlot slot;
  {
    Outcomes outcomes;
    SnapshotPoller idle(slot, outcomes.Sink());
    if (!idle.Request(std::nullopt) || outcomes.Next().kind != Kind::NoUrl)
      Fail("a run without a camera did not end with NoUrl");
    idle.EndStream();
    idle.Stop();
  }
  if (Mapped("libcurl.so"))
    Fail("libcurl was mapped by a poller that never fetched");

  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(test::MakeTestJpeg(16, 16)));
  Outcomes outcomes;
  SnapshotPoller poller(slot, outcomes.Sink());
  if (Mapped("libcurl.so"))
    Fail("libcurl was mapped by constructing a poller");
  if (!poller.Request(camera.Url("/snap.jpg")))
    Fail("the request was dropped");
  const RunOutcome fetched = outcomes.Next();
  if (fetched.kind != Kind::Success)
    Fail("the fetch failed: " + fetched.error);
  if (!Mapped("libcurl.so"))
    Fail("libcurl is not mapped after a fetch");
  std::_Exit(0);
}

TEST(CurlLoadingDeathTest, LibcurlIsMappedOnlyOnceAPollerFetches) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadsOnlyAtTheFirstFetch(), testing::ExitedWithCode(0), "");
}

// Run with the loader's search path starting at a folder whose libcurl.so.4
// is no shared library.
[[noreturn]] void FetchesFailNamingTheLibrary() {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(test::MakeTestJpeg(16, 16)));
  PictureSlot slot;
  Outcomes outcomes;
  SnapshotPoller poller(slot, outcomes.Sink());
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!poller.Request(camera.Url("/snap.jpg")))
      Fail("the request was dropped");
    const RunOutcome o = outcomes.Next();
    if (o.kind != Kind::DownloadFailed)
      Fail("a fetch without libcurl did not fail as a download: " + o.error);
    if (o.error.find("libcurl.so.4 could not be loaded") == std::string::npos)
      Fail("the error does not name the library: " + o.error);
  }
  if (camera.Stats().connections != 0)
    Fail("the camera was reached without libcurl");
  std::_Exit(0);
}

TEST(CurlLoadingDeathTest, WithoutLoadableLibcurlEveryFetchFailsNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is a new process, so the dynamic loader reads this at its start.
  const char* before = getenv("LD_LIBRARY_PATH");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  setenv("LD_LIBRARY_PATH", ORVIKA_BROKEN_LIBCURL_DIR, 1);
  // The poller's log says it too, as the user sees it.
  EXPECT_EXIT(FetchesFailNamingTheLibrary(), testing::ExitedWithCode(0),
              "libcurl\\.so\\.4 could not be loaded");
  if (saved)
    setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

// Loading named files that are absent, or lack the plugin's function, fails
// with a message naming the file and what is missing.
TEST(CameraClientPluginTest, AFileThatCannotServeIsNamedInTheError) {
  struct Case {
    std::string file;
    std::string says;
  };
  const Case cases[] = {
      {"/nonexistent/liborvika_camera_client.so",
       "/nonexistent/liborvika_camera_client.so could not be loaded"},
      {"libz.so.1", "libz.so.1 has no orvika_make_camera_client"},
  };
  for (const Case& c : cases) {
    try {
      CameraClientPlugin plugin(c.file);
      ADD_FAILURE() << "loaded: " << c.says;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The program finds the plugin beside itself (a build), else where the
// install rules put it.
TEST(CameraClientPluginTest, FoundBesideTheProgramElseInItsLibFolder) {
  const test::ScratchDir dir;
  std::filesystem::create_directories(dir / "bin");
  EXPECT_EQ(CameraClientPluginFile(dir / "bin" / "orvika"),
            dir / "lib" / "orvika" / "plugins" / "liborvika_camera_client.so");
  test::Spill(dir / "bin" / "liborvika_camera_client.so", "");
  EXPECT_EQ(CameraClientPluginFile(dir / "bin" / "orvika"),
            dir / "bin" / "liborvika_camera_client.so");
}

}  // namespace
}  // namespace orvika

// libcurl is loaded at the first fetch, not at start or by a poller that
// never fetched, and a libcurl that cannot be loaded fails fetches instead of
// the program. What is mapped is process-wide, so the checks run in a fresh
// process each (a death test re-executing this binary for the one test).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fake_camera.h"
#include "net/curl_library.h"
#include "net/snapshot_poller.h"
#include "poller_outcomes.h"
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

// Loading named files that are absent or lack a function fails with a
// message naming the file and what is missing.
TEST(CurlLibraryTest, AFileThatCannotServeIsNamedInTheError) {
  struct Case {
    curl::Files files;
    const char* says;
  };
  const Case cases[] = {
      {{.curl = "libcurl-absent.so.4"}, "libcurl-absent.so.4 could not be loaded"},
      {{.curl = "libz.so.1"}, "libz.so.1 has no curl_global_init"},
      {{.ssl = "libssl-absent.so.3"}, "libssl-absent.so.3 could not be loaded"},
      {{.crypto = "libz.so.1"}, "libz.so.1 has no SHA256"},
  };
  for (const Case& c : cases) {
    try {
      curl::Library library(c.files);
      ADD_FAILURE() << "loaded: " << c.says;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The variadic functions get each value as the type the option's number says,
// or refuse it; a value misread through "..." would be undefined.
TEST(CurlLibraryTest, VariadicValuesOfTheWrongKindAreRefused) {
  const curl::Library& api = curl::Library::Get();
  CURL* easy = api.easy_init();
  ASSERT_NE(easy, nullptr);
  // long, curl_off_t, string and function options, each given its own kind
  // (an int widened to long or curl_off_t as the option needs) and another.
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5), CURLE_OK);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, 5), CURLE_OK);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_URL, nullptr), CURLE_OK);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_TIMEOUT_MS, "5"), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_URL, 1L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_WRITEFUNCTION, static_cast<void*>(easy)),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(api.easy_setopt(easy, CURLOPT_WRITEDATA, api.easy_init), CURLE_BAD_FUNCTION_ARGUMENT);
  long code = -1;
  double seconds = -1;
  EXPECT_EQ(api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &seconds), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(seconds, -1);
  api.easy_cleanup(easy);

  CURLM* multi = api.multi_init();
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(api.multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1), CURLM_OK);
  EXPECT_EQ(api.multi_setopt(multi, CURLMOPT_MAXCONNECTS, "1"), CURLM_BAD_FUNCTION_ARGUMENT);
  api.multi_cleanup(multi);

  CURLSH* share = api.share_init();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE), CURLSHE_OK);
  EXPECT_EQ(api.share_setopt(share, CURLSHOPT_SHARE, "cookies"), CURLSHE_BAD_OPTION);
  api.share_cleanup(share);
}

}  // namespace
}  // namespace orvika

// The start-up check for the elements every capture pipeline needs: the
// error it raises. Hiding an element changes the whole process's registry for
// good, so each case runs in a child process of its own. What the program
// then does (the error box, exit code 1, nothing saved) is checked end to end
// (test_missing_capture_elements_end_the_program_unsaved).

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/gst_runtime.h"

namespace orvika {
namespace {

constexpr char kStartupError[] = "The SampleGrabber Filter is not available on this system.";

// Takes the element out of the default registry, so it can no longer be made
// by name, as on a system without its plugin.
void HideElement(const char* name) {
  GstRegistry* registry = gst_registry_get();
  GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
  ASSERT_NE(feature, nullptr) << name;
  gst_registry_remove_feature(registry, feature);
  gst_object_unref(feature);
  GstElement* element = gst_element_factory_make(name, nullptr);
  ASSERT_EQ(element, nullptr) << name << " can still be made";
}

// Child process: hides the elements, runs the check and exits 0 when it
// raised the start-up error naming each of them, printing what it raised.
void CheckWithout(const std::vector<const char*>& hidden) {
  for (const char* name : hidden)
    HideElement(name);
  try {
    CheckCaptureElements();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    std::fprintf(stderr, "%s\n", text.c_str());
    bool names_all = text.find(kStartupError) != std::string::npos;
    for (const char* name : hidden)
      names_all = names_all && text.find(name) != std::string::npos;
    std::exit(names_all ? 0 : 2);
  }
  std::exit(1);  // no error at all
}

TEST(CaptureElementsTest, PassesWithTheInstalledElements) {
  EXPECT_NO_THROW(CheckCaptureElements());
}

class CaptureElementsDeathTest : public ::testing::TestWithParam<std::vector<const char*>> {
 protected:
  // The child starts this program afresh instead of forking a process whose
  // GStreamer threads are running.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(CaptureElementsDeathTest, MissingElementRaisesTheStartupErrorNamingIt) {
  EXPECT_EXIT(CheckWithout(GetParam()), ::testing::ExitedWithCode(0),
              "The SampleGrabber Filter is not available on this system\\.");
}

INSTANTIATE_TEST_SUITE_P(Elements, CaptureElementsDeathTest,
                         ::testing::Values(std::vector<const char*>{"videoconvert"},
                                           std::vector<const char*>{"appsink"},
                                           std::vector<const char*>{"videoconvert", "appsink"}),
                         [](const auto& info) {
                           std::string name;
                           for (const char* element : info.param)
                             name += element;
                           return name;
                         });

}  // namespace
}  // namespace orvika

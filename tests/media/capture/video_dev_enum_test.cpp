/*
 * Checks the list of capture devices against fake cameras registered with GStreamer. A
 * VideoDevEnum keeps the count and names it found when created, while Device() enumerates again at
 * each lookup, so the two can disagree once cameras come or go. The tests therefore register a
 * set, create the list, change the set and compare both views. The registered set is shared by the
 * whole process, so the fixture puts the default one back after each test.
 */
#include "media/video_dev_enum.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "fake_video_devices.h"

namespace orvika {
namespace {

using test::FakeCam;

// GStreamer hands over a newly allocated name, so it is copied before g_free.
std::string NameOf(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::string text = name;
  g_free(name);
  return text;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. The two
// bytes C3 A9 count as one character.
size_t CodePoints(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    count += (c & 0xC0) != 0x80;
  return count;
}

class VideoDevEnumTest : public ::testing::Test {
 protected:
  void TearDown() override { test::RegisterFakeVideoDevices(); }
};

TEST_F(VideoDevEnumTest, ListsDevicesInProviderOrderWithNamesCutTo255Characters) {
  test::RegisterFakeVideoDevices({FakeCam{"Zeta"}, FakeCam{"Alpha"}, test::DefaultFakeCams()[1]});
  VideoDevEnum devices;
  ASSERT_EQ(devices.Count(), 3);
  EXPECT_EQ(devices.FriendlyName(0), "Zeta");
  EXPECT_EQ(devices.FriendlyName(1), "Alpha");

  // 7 ASCII letters, then two-byte letters: a byte cut would split one.
  const std::string& cut = devices.FriendlyName(2);
  const std::string full = test::DefaultFakeCams()[1].name;
  EXPECT_EQ(CodePoints(full), 300u);
  EXPECT_EQ(CodePoints(cut), 255u);
  // 255 characters are the 7 ASCII letters plus 248 two-byte ones, 503 bytes in all.
  EXPECT_EQ(cut.size(), 7u + 248u * 2u);
  EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
}

TEST_F(VideoDevEnumTest, NameOfExactly255CharactersIsKept) {
  const std::string name(255, 'n');
  test::RegisterFakeVideoDevices({FakeCam{name}});
  VideoDevEnum devices;
  EXPECT_EQ(devices.FriendlyName(0), name);
}

TEST_F(VideoDevEnumTest, FriendlyNameOutsideTheListThrows) {
  VideoDevEnum devices;
  ASSERT_EQ(devices.Count(), 2);
  // With two devices, 2 is the first index past the end.
  for (int32_t index : {-1, 2, INT32_MIN}) {
    try {
      devices.FriendlyName(index);
      ADD_FAILURE() << "no error for " << index;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(index) + ")");
    }
  }
}

TEST_F(VideoDevEnumTest, NoDeviceIsAnEmptyList) {
  test::RegisterFakeVideoDevices({});
  VideoDevEnum devices;
  EXPECT_EQ(devices.Count(), 0);
  // Unlike FriendlyName, a lookup out of range gives null and does not throw.
  EXPECT_EQ(devices.Device(0), nullptr);
}

TEST_F(VideoDevEnumTest, CountAndNamesStayFixedWhileLookupEnumeratesAfresh) {
  test::RegisterFakeVideoDevices({FakeCam{"One"}, FakeCam{"Two"}});
  VideoDevEnum devices;
  test::RegisterFakeVideoDevices({FakeCam{"Three"}, FakeCam{"Four"}, FakeCam{"Five"}});

  EXPECT_EQ(devices.Count(), 2);
  EXPECT_EQ(devices.FriendlyName(1), "Two");
  ASSERT_NE(devices.Device(1), nullptr);
  // The same index now names "Two" in the stored list and "Four" in the fresh one.
  EXPECT_EQ(NameOf(devices.Device(1).get()), "Four");
  // Position 2 exists now, but not among the devices found at creation.
  EXPECT_EQ(devices.Device(2), nullptr);
  EXPECT_EQ(devices.Device(-1), nullptr);
}

TEST_F(VideoDevEnumTest, AfterAnUnplugAPositionNamesTheNextDeviceOrNone) {
  test::RegisterFakeVideoDevices({FakeCam{"First"}, FakeCam{"Second"}});
  VideoDevEnum devices;
  test::UnplugFakeVideoDevice("First");

  ASSERT_NE(devices.Device(0), nullptr);
  // "Second" has moved up to position 0, which leaves nothing at position 1 although the list
  // still counts two.
  EXPECT_EQ(NameOf(devices.Device(0).get()), "Second");
  EXPECT_EQ(devices.Device(1), nullptr);
}

}  // namespace
}  // namespace orvika

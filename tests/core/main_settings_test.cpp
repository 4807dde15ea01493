// The "Main" settings table: values are read and written as the table's type
// for each key, and a value of another type never reaches the file.

#include "core/main_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/profile.h"
#include "temp_dir.h"

namespace orvika::test {
namespace {

TEST(MainSettings, EachTypeIsWrittenAndReadBackAsTheFileHoldsIt) {
  TempDir dir;
  const auto ini = dir / "orvika.ini";
  WriteFile(ini, "[Main]\r\nWindowWidth=0x20\r\n");
  Profile profile(ini);
  EXPECT_EQ(ReadMainInteger(profile, MainKey::WindowWidth), 32);
  EXPECT_EQ(ReadMainInteger(profile, MainKey::WindowHeight), 200);  // missing: the table's
  EXPECT_EQ(ReadMainString(profile, MainKey::Lang), "ENG");
  EXPECT_FALSE(ReadMainBool(profile, MainKey::BroadcastingEnable));

  WriteMainSetting(profile, MainSettingOf(MainKey::WindowWidth), int32_t{-7});
  WriteMainSetting(profile, MainSettingOf(MainKey::BroadcastingEnable), true);
  WriteMainSetting(profile, MainSettingOf(MainKey::HttpImageName), std::string("a b.jpg"));
  EXPECT_EQ(ReadFile(ini),
            "[Main]\r\nWindowWidth=-7\r\nBroadcastingEnable=1\r\nHttpImageName=a b.jpg\r\n");
}

TEST(MainSettings, AValueOfAnotherTypeIsRefusedAndNothingIsWritten) {
  TempDir dir;
  const auto ini = dir / "orvika.ini";
  WriteFile(ini, "[Main]\r\n");
  Profile profile(ini);
  EXPECT_THROW(WriteMainSetting(profile, MainSettingOf(MainKey::HttpPort), true), std::logic_error);
  EXPECT_THROW(WriteMainSetting(profile, MainSettingOf(MainKey::Lang), int32_t{1}),
               std::logic_error);
  EXPECT_EQ(ReadFile(ini), "[Main]\r\n");
  EXPECT_THROW(ReadMainBool(profile, MainKey::HttpPort), std::logic_error);
  EXPECT_THROW(ReadMainString(profile, MainKey::CurrentCam), std::logic_error);
}

}  // namespace
}  // namespace orvika::test

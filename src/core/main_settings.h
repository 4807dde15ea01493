#pragma once
// The "Main" section of the settings file: every key with its type and the
// value a missing entry reads as, in one table that the start-up reads and the
// close writes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/profile.h"

namespace orvika {

inline constexpr std::string_view kMainSection = "Main";

enum class MainKey {
  WindowWidth,
  WindowHeight,
  WindowPosY,
  WindowPosX,
  CurrentCam,
  Lang,
  IntervalInMs,
  BroadcastingEnable,
  HttpPort,
  HttpImageName,
  ShowHtml,
};

// A setting's value; its alternative is the setting's type.
using SettingValue = std::variant<int32_t, bool, std::string>;

struct MainSetting {
  MainKey id;
  std::string_view key;
  std::variant<int32_t, bool, std::string_view> fallback;  // also gives the type
};

// What the close saves, in the order it writes them. The start-up reads the
// same keys in an order of its own, between the steps that need them.
inline constexpr std::array<MainSetting, 10> kClosingSettings{{
    {MainKey::WindowWidth, "WindowWidth", int32_t{300}},
    {MainKey::WindowHeight, "WindowHeight", int32_t{200}},
    {MainKey::WindowPosY, "WindowPosY", int32_t{0}},
    {MainKey::WindowPosX, "WindowPosX", int32_t{0}},
    {MainKey::CurrentCam, "CURRENT_CAM", int32_t{0}},
    {MainKey::Lang, "LANG", std::string_view("ENG")},
    {MainKey::IntervalInMs, "IntervalInMs", int32_t{200}},
    {MainKey::BroadcastingEnable, "BroadcastingEnable", false},
    {MainKey::HttpPort, "HttpPort", int32_t{8084}},
    {MainKey::HttpImageName, "HttpImageName", std::string_view("image1.jpg")},
}};

// Read at start-up and cleared by the first run's page only; never saved at close.
inline constexpr MainSetting kShowHtmlSetting{MainKey::ShowHtml, "ShowHtml", int32_t{1}};

const MainSetting& MainSettingOf(MainKey id);

// Reads a setting as its type, with its fallback; std::logic_error when the
// type asked for is not the setting's.
int32_t ReadMainInteger(const Profile& profile, MainKey id);
bool ReadMainBool(const Profile& profile, MainKey id);
std::string ReadMainString(const Profile& profile, MainKey id);

// Writes value as the setting's type (std::logic_error when it is another);
// throws ProfileWriteError as Profile does.
void WriteMainSetting(Profile& profile, const MainSetting& setting, const SettingValue& value);

}  // namespace orvika

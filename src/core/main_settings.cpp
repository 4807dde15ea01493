/*
 * Reads and writes the main section's settings through a Profile, taking each key and default from
 * a MainSetting description. The type held in the fallback is the setting's type: access as
 * another type throws std::logic_error instead of converting.
 */
#include "core/main_settings.h"

#include <stdexcept>

namespace orvika {
namespace {

template <typename T>
const T& FallbackAs(const MainSetting& setting) {
  const T* fallback = std::get_if<T>(&setting.fallback);
  if (!fallback)
    throw std::logic_error("Setting " + std::string(setting.key) + " read as another type");
  return *fallback;
}

}  // namespace

// Every id not found in kClosingSettings gets kShowHtmlSetting, so a new setting kept elsewhere
// needs its own case here.
const MainSetting& MainSettingOf(MainKey id) {
  for (const MainSetting& setting : kClosingSettings) {
    if (setting.id == id)
      return setting;
  }
  return kShowHtmlSetting;
}

int32_t ReadMainInteger(const Profile& profile, MainKey id) {
  const MainSetting& setting = MainSettingOf(id);
  return profile.ReadInteger(kMainSection, setting.key, FallbackAs<int32_t>(setting));
}

bool ReadMainBool(const Profile& profile, MainKey id) {
  const MainSetting& setting = MainSettingOf(id);
  return profile.ReadBool(kMainSection, setting.key, FallbackAs<bool>(setting));
}

std::string ReadMainString(const Profile& profile, MainKey id) {
  const MainSetting& setting = MainSettingOf(id);
  return profile.ReadString(kMainSection, setting.key, FallbackAs<std::string_view>(setting));
}

void WriteMainSetting(Profile& profile, const MainSetting& setting, const SettingValue& value) {
  // Indexes are compared, not types, because text is a string_view in the fallback but a
  // std::string in the value; both variants must therefore list their alternatives in the same
  // order.
  if (value.index() != setting.fallback.index())
    throw std::logic_error("Setting " + std::string(setting.key) + " written as another type");
  if (const auto* number = std::get_if<int32_t>(&value))
    profile.WriteInteger(kMainSection, setting.key, *number);
  else if (const auto* flag = std::get_if<bool>(&value))
    profile.WriteBool(kMainSection, setting.key, *flag);
  else
    profile.WriteString(kMainSection, setting.key, std::get<std::string>(value));
}

}  // namespace orvika

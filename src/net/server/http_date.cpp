/*
 * Turns a moment into date text in two steps: the time_point overload breaks it down with
 * localtime_r, then passes the fields and tm_gmtoff to the other overload, which builds the text
 * from fixed English names whatever the locale.
 */
#include "net/server/http_date.h"

#include <cstdio>
#include <cstdlib>

namespace orvika {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatLocalDate(const std::tm& local, long utc_offset) {
  // The second remainder keeps the index in 0..6 for negative values too: -1 becomes 6, "Sat".
  const char* day = kDays[((local.tm_wday % 7) + 7) % 7];
  const char* month = kMonths[((local.tm_mon % 12) + 12) % 12];
  const char sign = utc_offset >= 0 ? '+' : '-';
  // The sign is taken separately, so -12600 gives 210 minutes, printed as -0330.
  const long minutes = std::labs(utc_offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", day, local.tm_mday,
                month, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                minutes / 60, minutes % 60);
  return text;
}

std::string FormatLocalDate(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  return FormatLocalDate(local, local.tm_gmtoff);
}

}  // namespace orvika

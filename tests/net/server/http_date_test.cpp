// Reply dates: fixed broken-down times, and real instants in several zones.

#include "net/server/http_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orvika {
namespace {

// Checks the text of reply dates in two steps. Broken-down times built by Tm go straight to
// FormatLocalDate with an offset in seconds east of UTC. Then real instants, built by Utc on top
// of Tm, go through the overload that takes its zone from TZ. Tm does not work out the weekday, so
// callers of the first form must pass a matching one, with Sunday as 0. TZ is state of the whole
// process, so the fixture saves and restores it around each zone test.
std::tm Tm(int year, int month, int day, int hour, int minute, int second, int weekday) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_wday = weekday;
  return t;
}

TEST(HttpDateTest, FormatsBrokenDownTimes) {
  struct Case {
    std::tm local;
    long offset;
    std::string text;
  };
  // The rows cover all twelve month names and all seven weekday names. The day has no leading zero
  // but the clock fields do, and the offset prints as hours and minutes: -(3 * 3600 + 30 * 60) is
  // -12600 seconds, so -0330.
  const Case cases[] = {
      {Tm(2025, 12, 13, 5, 40, 12, 6), 3600, "Sat, 13 Dec 2025 05:40:12 +0100"},
      {Tm(2025, 1, 5, 0, 0, 0, 0), 0, "Sun, 5 Jan 2025 00:00:00 +0000"},
      {Tm(2024, 2, 29, 23, 59, 59, 4), -5 * 3600, "Thu, 29 Feb 2024 23:59:59 -0500"},
      {Tm(2023, 7, 1, 9, 5, 3, 6), -(3 * 3600 + 30 * 60), "Sat, 1 Jul 2023 09:05:03 -0330"},
      {Tm(2030, 10, 31, 12, 0, 7, 4), 5 * 3600 + 45 * 60, "Thu, 31 Oct 2030 12:00:07 +0545"},
      {Tm(2026, 3, 2, 1, 2, 3, 1), 14 * 3600, "Mon, 2 Mar 2026 01:02:03 +1400"},
      {Tm(2026, 4, 7, 13, 0, 0, 2), -12 * 3600, "Tue, 7 Apr 2026 13:00:00 -1200"},
      {Tm(2026, 5, 6, 13, 0, 0, 3), 0, "Wed, 6 May 2026 13:00:00 +0000"},
      {Tm(2026, 6, 12, 13, 0, 0, 5), 0, "Fri, 12 Jun 2026 13:00:00 +0000"},
      {Tm(2026, 8, 12, 13, 0, 0, 3), 0, "Wed, 12 Aug 2026 13:00:00 +0000"},
      {Tm(2026, 9, 12, 13, 0, 0, 6), 0, "Sat, 12 Sep 2026 13:00:00 +0000"},
      {Tm(2026, 11, 12, 13, 0, 0, 4), 0, "Thu, 12 Nov 2026 13:00:00 +0000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatLocalDate(c.local, c.offset), c.text);
}

// Sets TZ for one test and puts the old value back.
class ZoneTest : public testing::Test {
 protected:
  ZoneTest() {
    if (const char* tz = std::getenv("TZ"))
      saved_ = tz;
  }
  ~ZoneTest() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // Without this the C library could go on using the zone of the last case.
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  static std::chrono::system_clock::time_point Utc(int year, int month, int day, int hour,
                                                   int minute, int second) {
    // The weekday 0 is only a filler: timegm ignores it on input. It also reads the fields as UTC
    // whatever TZ says, so the table can be built before any zone is set.
    std::tm t = Tm(year, month, day, hour, minute, second, 0);
    return std::chrono::system_clock::from_time_t(timegm(&t));
  }

 private:
  // Empty when TZ was not set at all, which the destructor must tell apart from a TZ set to an
  // empty string.
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, UsesTheLocalZoneAndItsOffsetAtThatInstant) {
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point when;
    std::string text;
  };
  // POSIX zone strings count the offset westwards, so the sign is the reverse of the printed one:
  // "<-0330>3:30" turns 03:04:05 UTC on Sunday the 5th into 23:34:05 on Saturday the 4th. The two
  // CET rows differ only in season and must give +0100 and +0200.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2025, 12, 13, 4, 40, 12),
       "Sat, 13 Dec 2025 05:40:12 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2025, 7, 1, 10, 0, 0), "Tue, 1 Jul 2025 12:00:00 +0200"},
      {"UTC0", Utc(2025, 7, 1, 10, 0, 0), "Tue, 1 Jul 2025 10:00:00 +0000"},
      {"<-0330>3:30", Utc(2025, 1, 5, 3, 4, 5), "Sat, 4 Jan 2025 23:34:05 -0330"},
      {"<+0545>-5:45", Utc(2025, 1, 5, 20, 0, 0), "Mon, 6 Jan 2025 01:45:00 +0545"},
      {"EST5EDT,M3.2.0,M11.1.0", Utc(2025, 1, 1, 4, 59, 59), "Tue, 31 Dec 2024 23:59:59 -0500"},
  };
  for (const Case& c : cases) {
    Zone(c.zone);
    EXPECT_EQ(FormatLocalDate(c.when), c.text) << c.zone;
  }
}

}  // namespace
}  // namespace orvika

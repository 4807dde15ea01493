#pragma once
// Date lines of snapshot replies: local time with its offset from UTC,
// "Sat, 13 Dec 2025 05:40:12 +0100".

#include <chrono>
#include <ctime>
#include <string>

namespace orvika {

// Formats a broken-down local time whose offset east of UTC is utc_offset
// seconds (negative west of UTC).
std::string FormatLocalDate(const std::tm& local, long utc_offset);

// Formats t in the process's local time zone.
std::string FormatLocalDate(std::chrono::system_clock::time_point t);

}  // namespace orvika

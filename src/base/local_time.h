#pragma once

#include <cstdint>
#include <string>

// Unix seconds shown in the process's local time zone, for the reports.
// A time that the C library cannot convert is shown as "@<seconds>".

// "HH:MM:SS".
std::string clockText(std::int64_t unixSeconds);

// "HH:MM:SS", with "+Nd" (or "-Nd") when it falls on another local day than `day`.
std::string clockTextFrom(std::int64_t unixSeconds, std::int64_t day);

// "YYYY-MM-DD HH:MM:SS ZONE".
std::string dateTimeText(std::int64_t unixSeconds);

// "HH:MM" for axis labels, "HH:MM:SS" when `withSeconds`, with "+Nd" as
// clockTextFrom has it.
std::string axisClockText(std::int64_t unixSeconds, bool withSeconds, std::int64_t day);

// Seconds east of UTC at that time in the local zone, 0 when it cannot be told.
std::int64_t utcOffsetAt(std::int64_t unixSeconds);

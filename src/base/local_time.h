#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Unix seconds shown in the process's local time zone. One function per
// format, named for it. A time that the C library cannot convert is shown as
// "@<seconds>", except by hoursMinutesText, whose callers show it their own way.

// "HH:MM"; absent when the time cannot be converted.
std::optional<std::string> hoursMinutesText(std::int64_t unixSeconds);

// "HH:MM:SS".
std::string hoursMinutesSecondsText(std::int64_t unixSeconds);

// "HH:MM:SS", with "+Nd" (or "-Nd") when it falls on another local day than `day`.
std::string hoursMinutesSecondsDayText(std::int64_t unixSeconds, std::int64_t day);

// "YYYY-MM-DD HH:MM:SS ZONE".
std::string dateTimeZoneText(std::int64_t unixSeconds);

// Axis labels: "HH:MM", or "HH:MM:SS" when `withSeconds`, with "+Nd" as
// hoursMinutesSecondsDayText has it.
std::string axisClockText(std::int64_t unixSeconds, bool withSeconds, std::int64_t day);

// Seconds east of UTC at that time in the local zone, 0 when it cannot be told.
std::int64_t utcOffsetAt(std::int64_t unixSeconds);

/*
 * Turns Unix seconds into clock and date text in the process's local time zone. Calendar fields
 * come from localTime, which reports a time it cannot convert as absent; callers then fall back to
 * "@" and the raw seconds, an absent result or a zero offset. Day suffixes compare two local
 * calendar dates by day number.
 */
#include "base/local_time.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

#include "base/text.h"

namespace {

std::optional<std::tm> localTime(std::int64_t unixSeconds) {
  // Checked before the cast, which would change the value where time_t is narrower than 64 bits.
  if (unixSeconds < std::numeric_limits<std::time_t>::min() ||
      unixSeconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm fields{};
  if (::localtime_r(&time, &fields) == nullptr) return std::nullopt;
  return fields;
}

std::string unconverted(std::int64_t unixSeconds) { return cat("@", number(unixSeconds)); }

// Days since 1970-01-01 of a local calendar date (proleptic Gregorian).
std::int64_t civilDay(const std::tm& fields) {
  std::int64_t year = static_cast<std::int64_t>(fields.tm_year) + 1900;
  const std::int64_t month = fields.tm_mon + 1;
  // Years start in March here, so a leap day comes last and shifts no later month.
  year -= month <= 2;
  // Division truncates toward zero; subtracting 399 first rounds negative years down, so year -1
  // falls in era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + fields.tm_mday - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// "+Nd" or "-Nd" when the time falls on another local day than `day`, else empty.
std::string dayOffsetText(std::int64_t unixSeconds, std::int64_t day) {
  const auto fields = localTime(unixSeconds);
  const auto dayFields = localTime(day);
  if (!fields || !dayFields) return {};
  // Dates, not elapsed time: 23:59 to 00:01 is one day, and a 23-hour day still counts as one.
  const std::int64_t days = civilDay(*fields) - civilDay(*dayFields);
  if (days == 0) return {};
  return cat(days > 0 ? "+" : "", number(days), "d");
}

}  // namespace

std::optional<std::string> hoursMinutesText(std::int64_t unixSeconds) {
  const auto fields = localTime(unixSeconds);
  if (!fields) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", fields->tm_hour, fields->tm_min);
  return text;
}

std::string hoursMinutesSecondsText(std::int64_t unixSeconds) {
  const auto fields = localTime(unixSeconds);
  if (!fields) return unconverted(unixSeconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", fields->tm_hour, fields->tm_min, fields->tm_sec);
  return text;
}

std::string hoursMinutesSecondsDayText(std::int64_t unixSeconds, std::int64_t day) {
  return cat(hoursMinutesSecondsText(unixSeconds), dayOffsetText(unixSeconds, day));
}

std::string dateTimeZoneText(std::int64_t unixSeconds) {
  const auto fields = localTime(unixSeconds);
  if (!fields) return unconverted(unixSeconds);
  char text[96];
  // Zero means the text did not fit, and the buffer's contents are then unspecified.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &*fields) == 0)
    return unconverted(unixSeconds);
  return text;
}

std::string axisClockText(std::int64_t unixSeconds, bool withSeconds, std::int64_t day) {
  if (withSeconds) return hoursMinutesSecondsDayText(unixSeconds, day);
  const auto text = hoursMinutesText(unixSeconds);
  if (!text) return unconverted(unixSeconds);
  return cat(*text, dayOffsetText(unixSeconds, day));
}

std::int64_t utcOffsetAt(std::int64_t unixSeconds) {
  const auto fields = localTime(unixSeconds);
  // Includes daylight saving time when it is in force at that moment.
  return fields ? static_cast<std::int64_t>(fields->tm_gmtoff) : 0;
}

/*
 * Formats a time window as one line of text, with its bounds as local clock times.
 */
#include "documents/VRP_instance.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <type_traits>

#include "base/local_time.h"

namespace {

static_assert(std::is_signed_v<std::time_t> && sizeof(std::time_t) == sizeof(std::int64_t),
              "every Unix time of a window must be a time_t");

// A time whose year does not fit the C library's calendar shows as "??:??".
std::string hoursMinutesOrUnknown(std::int64_t unixSeconds) {
  return hoursMinutesText(unixSeconds).value_or("??:??");
}

}  // namespace

std::string TimeWindowConstraint::String() const {
  // A bound that is not set leaves its place empty: Node 7, FromTime 0, ToTime 2147483647, Weight
  // 10 and not hard gives "node 7:  ->  | soft | 10".
  const std::string from = FromTime > 0 ? hoursMinutesOrUnknown(FromTime) : std::string();
  const std::string to = ToTime < MaxTimestampValue ? hoursMinutesOrUnknown(ToTime) : std::string();
  const char* hardness = IsHard ? "hard" : "soft";
  const char* format = "node %" PRId64 ": %s -> %s | %s | %" PRId64;
  // This pass only measures. The next may write size() + 1 bytes because the closing NUL lands on
  // the string's own terminator.
  const int length = std::snprintf(nullptr, 0, format, Node, from.c_str(), to.c_str(), hardness, Weight);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, Node, from.c_str(), to.c_str(), hardness, Weight);
  return text;
}

#include "documents/VRP_instance.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <type_traits>

namespace {

static_assert(std::is_signed_v<std::time_t> && sizeof(std::time_t) == sizeof(std::int64_t),
              "every Unix time of a window must be a time_t");

// "hh:mm" of a Unix time in the process's local zone; seconds are dropped.
// A time whose year does not fit the C library's calendar shows as "??:??".
std::string clockText(std::int64_t unixSeconds) {
  const std::time_t time = unixSeconds;
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return "??:??";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

std::string TimeWindowConstraint::String() const {
  const std::string from = FromTime > 0 ? clockText(FromTime) : std::string();
  const std::string to = ToTime < MaxTimestampValue ? clockText(ToTime) : std::string();
  const char* hardness = IsHard ? "hard" : "soft";
  const char* format = "node %" PRId64 ": %s -> %s | %s | %" PRId64;
  const int length = std::snprintf(nullptr, 0, format, Node, from.c_str(), to.c_str(), hardness, Weight);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, Node, from.c_str(), to.c_str(), hardness, Weight);
  return text;
}

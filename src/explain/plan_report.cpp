#include "explain/plan_report.h"

#include "base/local_time.h"
#include "base/text.h"

std::string windowText(const TimeWindowConstraint& window) {
  const std::string from = window.FromTime > 0 ? hoursMinutesSecondsText(window.FromTime) : "..";
  const std::string to = window.ToTime < MaxTimestampValue ? hoursMinutesSecondsText(window.ToTime) : "open";
  return cat(from, "-", to, " w", number(window.Weight), window.IsHard ? " hard" : "");
}

/*
 * Formats time windows as short texts, either alone or as judged at a stop, where endsOpen decides
 * whether the end still counts as open.
 */
#include "explain/plan_report.h"

#include "base/local_time.h"
#include "base/text.h"

std::string windowText(const TimeWindowConstraint& window) {
  const std::string from = window.FromTime > 0 ? hoursMinutesSecondsText(window.FromTime) : "..";
  const std::string to = window.ToTime < MaxTimestampValue ? hoursMinutesSecondsText(window.ToTime) : "open";
  return cat(from, "-", to, " w", number(window.Weight), window.IsHard ? " hard" : "");
}

// A service starting exactly at a ToTime of MaxTimestampValue is not late, so the end stays open.
bool endsOpen(const WindowLateness& judged) {
  return judged.window.ToTime >= MaxTimestampValue && !judged.late;
}

std::string windowText(const WindowLateness& judged) {
  const TimeWindowConstraint& window = judged.window;
  // Only a late window with ToTime at or above MaxTimestampValue gets past this line.
  if (endsOpen(judged) || window.ToTime < MaxTimestampValue) return windowText(window);
  const std::string from = window.FromTime > 0 ? hoursMinutesSecondsText(window.FromTime) : "..";
  return cat(from, "-", hoursMinutesSecondsText(window.ToTime), " (open end passed) w", number(window.Weight),
             window.IsHard ? " hard" : "");
}

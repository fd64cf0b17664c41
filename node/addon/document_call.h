#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "explain/check_report.h"

// One call of the package, as plain C++ that runs on any thread: which core
// call, its documents and settings, copied or borrowed off the JavaScript
// values on the main thread, so that the work reads nothing of the engine's.

enum class CallKind : std::uint8_t { Plan, Explain, Timeline, Check, Decisions };

struct CallRequest {
  CallKind kind = CallKind::Plan;
  std::string document;                 // NUL-terminated by std::string
  std::optional<std::string> solution;  // explain, timeline and check: a host's plans
  std::string title;                    // explain and timeline
  CheckOptions check;                   // check: the findings to leave out
  std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max();  // decisions: the cap
  LogMode log = LogMode::Off;  // Collect: kept for the JavaScript side's callback
  Deadline deadline = Deadline::never();
  std::shared_ptr<const std::atomic<bool>> cancelled;  // keeps the flag `deadline` reads alive
};

struct CallAnswer {
  PlanOutcome outcome;             // check: kind Solution, the report's JSON text
  std::vector<std::string> lines;  // LogMode::Collect: the log lines in order
};

// Runs the request's core call. Never throws.
CallAnswer runCall(const CallRequest& request) noexcept;

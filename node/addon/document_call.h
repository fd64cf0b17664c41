#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "explain/check_report.h"

// One call of the package, as plain C++ that runs on any thread: which core
// call, its documents and settings, copied or borrowed off the JavaScript
// values on the main thread, so that the work reads nothing of the engine's.

enum class CallKind : std::uint8_t { Plan, Explain, Timeline, Check, Decisions };

// A document as a call gets it: a string's UTF-8 text, its own, or a
// Buffer's bytes, borrowed where they lie (the JavaScript side holds the
// Buffer until the call is over).
struct Document {
  std::string text;
  const char* borrowed = nullptr;  // null: the text
  std::size_t size = 0;

  std::string_view bytes() const {
    return borrowed != nullptr ? std::string_view(borrowed, size) : std::string_view(text);
  }
};

struct CallRequest {
  CallKind kind = CallKind::Plan;
  Document document;
  std::optional<Document> solution;  // explain, timeline and check: a host's plans
  std::string title;                 // explain and timeline
  CheckOptions check;                // check: the findings to leave out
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

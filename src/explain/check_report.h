#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The records a document check reports, below both the check and the list
// that collects its findings.

// An error is what makes planning answer with an error text, or a solution
// invalid; anything else is a warning.
enum class Severity { Error, Warning };

struct Finding {
  Severity severity = Severity::Error;
  std::string code;  // stable, kebab-case: "syntax", "unknown-key", "node-outside-row", ...;
                     // "solution-..." for one whose place is in the solution document
  std::string path;  // of the value at fault, e.g. "deliveries_in_progress[3][1]"; "" for the document
  std::size_t line = 0, column = 0, offset = 0;  // 1-based line and column (in characters), 0-based byte
  std::string message;
  std::string excerpt;  // syntax findings: the line with a caret under the column; else empty
};

struct CheckReport {
  std::vector<Finding> findings;  // instance findings in document order, then the solution's
  std::size_t omitted = 0;        // beyond the cap: the latest in document order, warnings before errors
  std::size_t errors = 0, warnings = 0;  // of all findings, the omitted ones included
};

// At most this many findings are kept.
inline constexpr std::size_t FindingCap = 1000;

// What a host leaves out of the report: findings of the codes in `ignore`,
// and with `errorsOnly` every warning. What is left out is not counted.
struct CheckOptions {
  std::vector<std::string> ignore;
  bool errorsOnly = false;
};

// Every code a finding can carry.
inline constexpr std::array<std::string_view, 51> FindingCodes = {
    // errors
    "syntax", "type", "out-of-memory", "null-window", "plan-count-out-of-range", "too-many-starts",
    "too-many-previous-plans", "courier-outside-plans", "courier-outside-capacities",
    "courier-outside-utilizations", "node-outside-demands", "node-outside-matrix", "node-outside-row",
    "missing-list", "no-assignment", "solution-syntax", "solution-type", "solution-plan-count",
    "solution-missing-start", "solution-wrong-start", "solution-previous-plan", "solution-limit",
    "solution-delivery-not-placed", "solution-parcel-not-dropped", "solution-node-repeated",
    "solution-unknown-node",
    // warnings
    "unknown-key", "case-insensitive-key", "repeated-key", "duration-out-of-range", "duration-above-32-bits",
    "negative-duration", "matrix-not-square", "window-without-to-time", "window-ends-before-start",
    "window-ends-before-zero", "non-positive-weight", "mixed-hard-soft", "duplicate-delivery",
    "pickup-is-drop", "node-without-service-time", "negative-service-time", "previous-plans-ignored",
    "courier-without-start", "unused-list", "solution-unknown-key", "solution-case-insensitive-key",
    "solution-repeated-key", "solution-capacity-breach", "solution-late-hard-window", "solution-not-walked"};

// Whether `code` is one of FindingCodes.
bool isFindingCode(std::string_view code);

const char* severityName(Severity severity);  // "error", "warning"

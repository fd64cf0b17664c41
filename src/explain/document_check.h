#pragma once

#include <array>
#include <string>
#include <string_view>

#include "explain/check_report.h"

// The check of an instance document (and of a solution for it) before
// planning: what the decoder refuses, with line, column and path; the keys it
// skips; every input the planner would answer with a limit or NO ASSIGNMENT
// text; data that plans but surely is not meant; and a solution's faults.
// An extra pass a host asks for: the planner's own answers never change.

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

// Checks the NUL-terminated instance document and, unless `solution` is
// null, the solution document against it. Never throws; an allocation that
// fails ends the check with an error finding.
[[nodiscard]] CheckReport checkDocument(const char* document, const char* solution /* null: no solution */);
// The same, leaving out what `options` asks.
[[nodiscard]] CheckReport checkDocument(const char* document, const char* solution,
                                        const CheckOptions& options);

// {"findings":[{...}],"errors":N,"warnings":N,"omitted":N}, one finding a line.
[[nodiscard]] std::string checkReportJson(const CheckReport& report);

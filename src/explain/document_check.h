#pragma once

#include <string>

#include "explain/check_report.h"

// The check of an instance document (and of a solution for it) before
// planning: what the decoder refuses, with line, column and path; the keys it
// skips; every input the planner would answer with a limit or NO ASSIGNMENT
// text; data that plans but surely is not meant; and a solution's faults.
// An extra pass a host asks for: the planner's own answers never change.

// Checks the NUL-terminated instance document and, unless `solution` is
// null, the solution document against it. Never throws; an allocation that
// fails ends the check with an error finding.
[[nodiscard]] CheckReport checkDocument(const char* document, const char* solution /* null: no solution */);
// The same, leaving out what `options` asks.
[[nodiscard]] CheckReport checkDocument(const char* document, const char* solution,
                                        const CheckOptions& options);

// {"findings":[{...}],"errors":N,"warnings":N,"omitted":N}, one finding a line.
[[nodiscard]] std::string checkReportJson(const CheckReport& report);

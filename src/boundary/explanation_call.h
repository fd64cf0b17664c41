#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "explain/solution_explanation.h"

// The most stops and windows one explanation lists: a small document whose
// plans visit a node of many windows many times would list their product.
inline constexpr std::uint64_t ExplanationEntryLimit = 1'000'000;

// What an explanation call gives: the explanation, or the error in its place.
struct ExplanationOutcome {
  OutcomeKind kind = OutcomeKind::PlanningError;
  std::string text;                      // the error text, unless kind is Solution
  SolutionExplanation explanation;       // kind Solution: the plans explained and their report
  std::optional<FailureKind> failure{};  // as PlanOutcome's: planning's or decoding's failure
};

// The one explanation flow every front end calls: the plans of `solution`
// (a solution document), or when `solution` is null the plans that planning
// `document` gives, walked against `document`, the report titled `title`
// (made well-formed UTF-8). Kind DocumentError when the instance or the
// solution does not decode ("solution document: ..." for the latter),
// PlanningError for a planning error text, a plan count that is not the
// courier count, an explanation above `maxEntries` stops and windows, or a
// read beyond the data while walking; DeadlinePassed as planning gives it.
// The planning step logs through `log` as planDocument does. Never throws.
ExplanationOutcome explainDocuments(const char* document, const char* solution, std::string_view title,
                                    const LogSink& log, const Deadline& deadline = Deadline::never(),
                                    std::uint64_t maxEntries = ExplanationEntryLimit) noexcept;
// The same with the instance document given by its bytes (a host's buffer),
// read in place and never past its length, as planDocumentOutcome reads them.
ExplanationOutcome explainDocuments(std::string_view document, const char* solution, std::string_view title,
                                    const LogSink& log, const Deadline& deadline = Deadline::never(),
                                    std::uint64_t maxEntries = ExplanationEntryLimit) noexcept;

// explainDocuments written as the explanation document (explanationJson):
// with kind Solution, `text` is that document; otherwise the error.
PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline = Deadline::never()) noexcept;
PlanOutcome explainDocumentOutcome(std::string_view document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline = Deadline::never()) noexcept;

// The same call answering the plans' timeline picture (timelineSvg) in
// place of the explanation document: the one way every front end draws it,
// so that the command line's --svg and a host's picture are the same bytes.
PlanOutcome timelineSvgOutcome(const char* document, const char* solution, std::string_view title,
                               const LogSink& log, const Deadline& deadline = Deadline::never()) noexcept;
PlanOutcome timelineSvgOutcome(std::string_view document, const char* solution, std::string_view title,
                               const LogSink& log, const Deadline& deadline = Deadline::never()) noexcept;

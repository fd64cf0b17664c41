#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"

// What a decisions call gives: kind Solution once the document decodes and
// the run ends as planned or with a delivery it cannot place or a limit,
// with the decisions document; `error` then holds the planner's failure text
// where the run ended with one (the decisions document carries it too).
// Otherwise (a document that does not decode, the deadline, memory) the
// kind and text the planner would answer, in `error`.
struct DecisionsOutcome {
  OutcomeKind kind = OutcomeKind::PlanningError;
  std::string error;
  std::string decisions;
  // Where the run ended as planned: the solution document of the plans the
  // decisions make, which are the planner's (what planDocument answers).
  std::string solution;
  // Where it did not: the failure's own kind, as PlanOutcome carries it.
  std::optional<FailureKind> failure{};
};

// Plans `document` as the planner does and tells why each delivery went
// where it did, keeping at most `maxAlternatives` alternatives per decision.
// Never throws.
DecisionsOutcome decideDocument(const char* document,
                                std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max(),
                                const Deadline& deadline = Deadline::never()) noexcept;
// The same for a document given by its bytes, read in place and never past
// its length, as planDocumentOutcome reads them.
DecisionsOutcome decideDocument(std::string_view document,
                                std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max(),
                                const Deadline& deadline = Deadline::never()) noexcept;

// The same with the planner's log lines around the run, as planDocument
// writes them ("insertion started", "insertion finished in <seconds>"; none
// for a document that does not decode): for a front end that gives the
// solution from this one run.
DecisionsOutcome decideDocument(const char* document, std::size_t maxAlternatives, const Deadline& deadline,
                                const LogSink& log) noexcept;

// decideDocument for hosts: kind Solution with the decisions document as
// `text`, else the error text with its kind.
PlanOutcome decisionsDocumentOutcome(const char* document,
                                     std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max(),
                                     const Deadline& deadline = Deadline::never()) noexcept;
PlanOutcome decisionsDocumentOutcome(std::string_view document,
                                     std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max(),
                                     const Deadline& deadline = Deadline::never()) noexcept;

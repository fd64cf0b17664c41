#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "base/deadline.h"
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

// decideDocument for hosts: kind Solution with the decisions document as
// `text`, else the error text with its kind.
PlanOutcome decisionsDocumentOutcome(const char* document,
                                     std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max(),
                                     const Deadline& deadline = Deadline::never()) noexcept;
PlanOutcome decisionsDocumentOutcome(std::string_view document,
                                     std::size_t maxAlternatives = std::numeric_limits<std::size_t>::max(),
                                     const Deadline& deadline = Deadline::never()) noexcept;

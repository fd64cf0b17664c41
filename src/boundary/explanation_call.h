#pragma once

#include <string_view>

#include "base/deadline.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"

// One explanation call, for front ends that hand a host the per-stop facts
// (decodeSolutionDocuments and explainSolution, with the kind of answer):
// the plans of `solution` (a solution document), or when `solution` is null
// the plans that planning `document` gives, walked against `document` and
// written as the explanation document (explanationJson) under `title`.
// kind Solution: `text` is the explanation document. Otherwise `text` is the
// error: DocumentError when the instance or the solution does not decode
// ("solution document: ..." for the latter), PlanningError for a planning
// error text, a plan count that is not the courier count, or a read beyond
// the data while walking; DeadlinePassed as planning gives it. The planning
// step logs through `log` as planDocument does. Never throws.
PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline = Deadline::never()) noexcept;

// The same call answering the plans' timeline picture (timelineSvg) in
// place of the explanation document: the one way every front end draws it,
// so that the command line's --svg and a host's picture are the same bytes.
PlanOutcome timelineSvgOutcome(const char* document, const char* solution, std::string_view title,
                               const LogSink& log, const Deadline& deadline = Deadline::never()) noexcept;

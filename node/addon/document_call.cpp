#include "document_call.h"

#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "explain/document_check.h"

namespace {

// A document as a C text, for the calls that read one (the check, and any
// solution): a string's own text, or a copy of a Buffer's bytes in `copy`
// (the C text then ends at a NUL among them, as the bytes read in place do).
const char* cText(const Document& document, std::string& copy) {
  if (document.borrowed == nullptr) return document.text.c_str();
  copy.assign(document.borrowed, document.size);
  return copy.c_str();
}

PlanOutcome outcomeOf(const CallRequest& request, const LogSink& log) {
  std::string solutionCopy;
  const char* solution = request.solution ? cText(*request.solution, solutionCopy) : nullptr;
  const std::string_view document = request.document.bytes();
  switch (request.kind) {
    case CallKind::Plan:
      return planDocumentOutcome(document, log, request.deadline);
    case CallKind::Explain:
      return explainDocumentOutcome(document, solution, request.title, log, request.deadline);
    case CallKind::Timeline:
      return timelineSvgOutcome(document, solution, request.title, log, request.deadline);
    case CallKind::Decisions:
      return decisionsDocumentOutcome(document, request.maxAlternatives, request.deadline);
    case CallKind::Check:
      break;
  }
  // The check's passes read a C text.
  std::string documentCopy;
  return {OutcomeKind::Solution,
          checkReportJson(checkDocument(cText(request.document, documentCopy), solution, request.check))};
}

}  // namespace

CallAnswer runCall(const CallRequest& request) noexcept {
  CallAnswer answer;
  try {
    answer.outcome = outcomeOf(request, logSinkFor(request.log, answer.lines));
  } catch (...) {
    answer.outcome = outcomeOf(caughtFailure());
  }
  return answer;
}

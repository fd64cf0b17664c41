#include "document_call.h"

#include <new>

#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "explain/document_check.h"

namespace {

// The document as a C text, for the calls that read one: a string's own
// text, or a copy of a Buffer's bytes in `copy` (the C text then ends at a
// NUL among them, as the reading of the bytes in place does).
const char* cText(const Document& document, std::string& copy) {
  if (document.borrowed == nullptr) return document.text.c_str();
  copy.assign(document.borrowed, document.size);
  return copy.c_str();
}

PlanOutcome outcomeOf(const CallRequest& request, const LogSink& log) {
  if (request.kind == CallKind::Plan)
    return planDocumentOutcome(request.document.bytes(), log, request.deadline);
  std::string documentCopy;
  std::string solutionCopy;
  const char* document = cText(request.document, documentCopy);
  const char* solution = request.solution ? cText(*request.solution, solutionCopy) : nullptr;
  switch (request.kind) {
    case CallKind::Explain:
      return explainDocumentOutcome(document, solution, request.title, log, request.deadline);
    case CallKind::Timeline:
      return timelineSvgOutcome(document, solution, request.title, log, request.deadline);
    case CallKind::Decisions:
      return decisionsDocumentOutcome(document, request.maxAlternatives, request.deadline);
    case CallKind::Plan:
    case CallKind::Check:
      break;
  }
  return {OutcomeKind::Solution, checkReportJson(checkDocument(document, solution, request.check))};
}

}  // namespace

CallAnswer runCall(const CallRequest& request) noexcept {
  CallAnswer answer;
  try {
    answer.outcome = outcomeOf(request, logSinkFor(request.log, answer.lines));
  } catch (const std::bad_alloc&) {
    answer.outcome = {OutcomeKind::PlanningError, "out of memory"};
  } catch (...) {
    answer.outcome = {OutcomeKind::PlanningError, "internal error"};
  }
  return answer;
}

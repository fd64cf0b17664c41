#include "document_call.h"

#include <new>

#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "explain/document_check.h"

namespace {

PlanOutcome outcomeOf(const CallRequest& request, const LogSink& log) {
  const char* solution = request.solution ? request.solution->c_str() : nullptr;
  switch (request.kind) {
    case CallKind::Plan:
      return planDocumentOutcome(request.document.c_str(), log, request.deadline);
    case CallKind::Explain:
      return explainDocumentOutcome(request.document.c_str(), solution, request.title, log, request.deadline);
    case CallKind::Timeline:
      return timelineSvgOutcome(request.document.c_str(), solution, request.title, log, request.deadline);
    case CallKind::Decisions:
      return decisionsDocumentOutcome(request.document.c_str(), request.maxAlternatives, request.deadline);
    case CallKind::Check:
      break;
  }
  return {OutcomeKind::Solution,
          checkReportJson(checkDocument(request.document.c_str(), solution, request.check))};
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

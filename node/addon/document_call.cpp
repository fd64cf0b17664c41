#include "document_call.h"

#include <new>

#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "explain/document_check.h"

namespace {

LogSink sinkFor(LogMode mode, std::vector<std::string>& lines) {
  switch (mode) {
    case LogMode::StandardOutput:
      return standardOutputLog();
    case LogMode::StandardError:
      return standardErrorLog();
    case LogMode::Off:
      return noLog();
    case LogMode::Collect:
      break;
  }
  return collectedLog(lines);
}

PlanOutcome outcomeOf(const CallRequest& request, const LogSink& log) {
  const char* solution = request.solution ? request.solution->c_str() : nullptr;
  switch (request.kind) {
    case CallKind::Plan:
      return planDocumentOutcome(request.document.c_str(), log, request.deadline);
    case CallKind::Explain:
      return explainDocumentOutcome(request.document.c_str(), solution, request.title, log, request.deadline);
    case CallKind::Timeline:
      return timelineSvgOutcome(request.document.c_str(), solution, request.title, log, request.deadline);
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
    answer.outcome = outcomeOf(request, sinkFor(request.log, answer.lines));
  } catch (const std::bad_alloc&) {
    answer.outcome = {OutcomeKind::PlanningError, "out of memory"};
  } catch (...) {
    answer.outcome = {OutcomeKind::PlanningError, "internal error"};
  }
  return answer;
}

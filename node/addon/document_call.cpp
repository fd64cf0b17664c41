#include "document_call.h"

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "explain/document_check.h"
#include "explain/plan_timeline_svg.h"
#include "explain/solution_explanation.h"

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

// The plans' timeline picture, as insertion-plan --svg draws it: the
// explanation call's steps with the picture in place of the document.
PlanOutcome timelineOutcome(const CallRequest& request, const LogSink& log) {
  std::string planned;
  const char* solution = request.solution ? request.solution->c_str() : nullptr;
  if (solution == nullptr) {
    PlanOutcome outcome = planDocumentOutcome(request.document.c_str(), log, request.deadline);
    if (outcome.kind != OutcomeKind::Solution) return outcome;
    planned = std::move(outcome.text);
    solution = planned.c_str();
  }
  auto [decoded, decodeError] = decodeSolutionDocuments(request.document.c_str(), solution);
  if (decodeError) return {OutcomeKind::DocumentError, std::move(*decodeError)};
  auto [explained, explainError] = explainSolution(std::move(decoded), wellFormedUtf8(request.title));
  if (explainError) return {OutcomeKind::PlanningError, std::move(*explainError)};
  return {OutcomeKind::Solution, timelineSvg(explained.report)};
}

PlanOutcome outcomeOf(const CallRequest& request, const LogSink& log) {
  const char* solution = request.solution ? request.solution->c_str() : nullptr;
  switch (request.kind) {
    case CallKind::Plan:
      return planDocumentOutcome(request.document.c_str(), log, request.deadline);
    case CallKind::Explain:
      return explainDocumentOutcome(request.document.c_str(), solution, request.title, log, request.deadline);
    case CallKind::Timeline:
      return timelineOutcome(request, log);
    case CallKind::Check:
      break;
  }
  return {OutcomeKind::Solution, checkReportJson(checkDocument(request.document.c_str(), solution))};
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

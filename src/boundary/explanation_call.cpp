#include "boundary/explanation_call.h"

#include <new>
#include <string>
#include <utility>

#include "base/text.h"
#include "documents/explanation_json.h"
#include "explain/plan_timeline_svg.h"
#include "explain/solution_explanation.h"

namespace {

// What a call writes of the explained plans.
using ReportWriter = std::string (*)(const PlanReport&);

PlanOutcome explainPlanned(const char* document, const char* solution, std::string_view title,
                           ReportWriter write) {
  auto [decoded, decodeError] = decodeSolutionDocuments(document, solution);
  if (decodeError) return {OutcomeKind::DocumentError, std::move(*decodeError)};
  auto [explained, explainError] = explainSolution(std::move(decoded), wellFormedUtf8(title));
  if (explainError) return {OutcomeKind::PlanningError, std::move(*explainError)};
  return {OutcomeKind::Solution, write(explained.report)};
}

PlanOutcome explainedOutcome(const char* document, const char* solution, std::string_view title,
                             const LogSink& log, const Deadline& deadline, ReportWriter write) noexcept {
  try {
    if (solution != nullptr) return explainPlanned(document, solution, title, write);
    PlanOutcome planned = planDocumentOutcome(document, log, deadline);
    if (planned.kind != OutcomeKind::Solution) return planned;
    return explainPlanned(document, planned.text.c_str(), title, write);
  } catch (const std::bad_alloc&) {
    return {OutcomeKind::PlanningError, "out of memory"};
  } catch (...) {
    return {OutcomeKind::PlanningError, "internal error"};
  }
}

}  // namespace

PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline) noexcept {
  return explainedOutcome(document, solution, title, log, deadline, explanationJson);
}

PlanOutcome timelineSvgOutcome(const char* document, const char* solution, std::string_view title,
                               const LogSink& log, const Deadline& deadline) noexcept {
  return explainedOutcome(document, solution, title, log, deadline, timelineSvg);
}

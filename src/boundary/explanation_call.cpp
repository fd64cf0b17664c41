#include "boundary/explanation_call.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "documents/explanation_json.h"
#include "documents/instance_decoder.h"
#include "documents/solution_reader.h"
#include "explain/plan_explanation.h"
#include "explain/plan_report.h"
#include "planner/model.h"

namespace {

PlanOutcome explainPlanned(const char* document, const char* solution, std::string_view title) {
  auto [plans, solutionError] = decodeSolutionPlans(solution);
  if (solutionError) return {OutcomeKind::DocumentError, cat("solution document: ", *solutionError)};
  auto [instance, instanceError] = deserializeInstance(document);
  if (instanceError) return {OutcomeKind::DocumentError, std::move(*instanceError)};
  const std::int64_t couriers = instance.NumPlansToCreate;
  if (couriers < 0 || plans.size() != static_cast<std::uint64_t>(couriers)) {
    return {OutcomeKind::PlanningError,
            cat("solution document holds ", counted(static_cast<std::int64_t>(plans.size()), "plan", "plans"),
                " for ", counted(couriers, "courier", "couriers"))};
  }

  PlanReport report;
  report.title = wellFormedUtf8(title);
  const VRP vrp = createVRP(std::move(instance));
  report.instance = &vrp.instance;
  auto [explanations, explainError] = explainPlans(vrp, plans);
  if (explainError) return {OutcomeKind::PlanningError, std::move(*explainError)};
  report.plans = std::move(explanations);
  return {OutcomeKind::Solution, explanationJson(report)};
}

}  // namespace

PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline) noexcept {
  try {
    if (solution != nullptr) return explainPlanned(document, solution, title);
    PlanOutcome planned = planDocumentOutcome(document, log, deadline);
    if (planned.kind != OutcomeKind::Solution) return planned;
    return explainPlanned(document, planned.text.c_str(), title);
  } catch (const std::bad_alloc&) {
    return {OutcomeKind::PlanningError, "out of memory"};
  } catch (...) {
    return {OutcomeKind::PlanningError, "internal error"};
  }
}

#include "boundary/explanation_call.h"

#include <limits>
#include <new>
#include <string>
#include <utility>

#include "base/text.h"
#include "documents/explanation_json.h"
#include "explain/solution_explanation.h"

namespace {

PlanOutcome explainPlanned(const char* document, const char* solution, std::string_view title,
                           std::uint64_t maxEntries) {
  auto [decoded, decodeError] = decodeSolutionDocuments(document, solution);
  if (decodeError) return {OutcomeKind::DocumentError, std::move(*decodeError)};
  auto [explained, explainError] = explainSolution(std::move(decoded), wellFormedUtf8(title), maxEntries);
  if (explainError) return {OutcomeKind::PlanningError, std::move(*explainError)};
  return {OutcomeKind::Solution, explanationJson(explained.report)};
}

}  // namespace

PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline) noexcept {
  return explainDocumentOutcome(document, solution, title, log, deadline,
                                std::numeric_limits<std::uint64_t>::max());
}

PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline,
                                   std::uint64_t maxEntries) noexcept {
  try {
    if (solution != nullptr) return explainPlanned(document, solution, title, maxEntries);
    PlanOutcome planned = planDocumentOutcome(document, log, deadline);
    if (planned.kind != OutcomeKind::Solution) return planned;
    return explainPlanned(document, planned.text.c_str(), title, maxEntries);
  } catch (const std::bad_alloc&) {
    return {OutcomeKind::PlanningError, "out of memory"};
  } catch (...) {
    return {OutcomeKind::PlanningError, "internal error"};
  }
}

/*
 * Turns an instance document and a solution document into explained plans. Decoding pairs a model
 * with its plans; explaining takes over that pair, refuses a plan count that differs from the
 * courier count, then an explanation above the entry limit, and only then runs the walk. Each step
 * hands its error back in the Result and the first one ends the work. Ownership of the model
 * passes from one struct to the next.
 */
#include "explain/solution_explanation.h"

#include <utility>

#include "base/text.h"
#include "documents/instance_decoder.h"
#include "documents/solution_reader.h"
#include "explain/plan_explanation.h"

namespace {

// `instanceDocument`: a C text or the bytes of one.
template <typename Document>
Result<DecodedSolution> decodeBoth(Document instanceDocument, const char* solutionDocument) {
  // Read first, so when both documents are bad the caller hears about the solution.
  auto [plans, solutionError] = decodeSolutionPlans(solutionDocument);
  if (solutionError) return failure<DecodedSolution>(cat("solution document: ", *solutionError));
  auto [instance, instanceError] = deserializeInstance(instanceDocument);
  if (instanceError) return failure<DecodedSolution>(std::move(*instanceError));
  return {DecodedSolution{std::make_unique<const VRP>(createVRP(std::move(instance))), std::move(plans)}, {}};
}

}  // namespace

Result<DecodedSolution> decodeSolutionDocuments(const char* instanceDocument, const char* solutionDocument) {
  return decodeBoth(instanceDocument, solutionDocument);
}

Result<DecodedSolution> decodeSolutionDocuments(std::string_view instanceDocument,
                                                const char* solutionDocument) {
  return decodeBoth(instanceDocument, solutionDocument);
}

std::uint64_t explanationEntries(const VRP& vrp, const std::vector<Plan>& plans) {
  std::uint64_t entries = 0;
  for (const Plan& plan : plans) {
    for (const Node node : plan) {
      const auto windows = vrp.timeWindowsLookup.find(node);
      // A node without an entry counts 1 per visit; one with 3 windows, visited twice, adds 2 * (1
      // + 3) = 8.
      entries += 1 + (windows == vrp.timeWindowsLookup.end() ? 0 : windows->second.size());
    }
  }
  return entries;
}

Result<SolutionExplanation> explainSolution(DecodedSolution solution, std::string title,
                                            std::uint64_t maxEntries) {
  const VRP& vrp = *solution.model;
  const std::int64_t couriers = vrp.instance.NumPlansToCreate;
  // The sign is tested before the cast, which would turn -1 into a huge unsigned count.
  if (couriers < 0 || solution.plans.size() != static_cast<std::uint64_t>(couriers)) {
    return failure<SolutionExplanation>(
        cat("solution document holds ",
            counted(static_cast<std::int64_t>(solution.plans.size()), "plan", "plans"), " for ",
            counted(couriers, "courier", "couriers")));
  }
  const std::uint64_t entries = explanationEntries(vrp, solution.plans);
  // Exactly `maxEntries` still passes.
  if (entries > maxEntries) {
    return failure<SolutionExplanation>(cat("the explanation would list ", std::to_string(entries),
                                            " stops and windows, above ", std::to_string(maxEntries)));
  }
  // Reads the model and the plans in place, so they are moved out of `solution` only afterwards.
  auto [explanations, explainError] = explainPlans(vrp, solution.plans);
  if (explainError) return failure<SolutionExplanation>(std::move(*explainError));

  SolutionExplanation explained;
  explained.model = std::move(solution.model);
  explained.plans = std::move(solution.plans);
  explained.report.title = std::move(title);
  explained.report.instance = &explained.model->instance;
  explained.report.plans = std::move(explanations);
  return {std::move(explained), {}};
}

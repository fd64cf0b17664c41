#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/VRP_instance.h"
#include "explain/plan_report.h"
#include "planner/model.h"

// A solution to explain and the model of its instance, from the two
// documents. The model lives on the heap so that a report's pointer into it
// survives a move.
struct DecodedSolution {
  std::unique_ptr<const VRP> model;
  std::vector<Plan> plans;  // plan k for courier k
};

// The solution explained: what each report (the table, the JSON document,
// the timeline) renders.
struct SolutionExplanation {
  std::unique_ptr<const VRP> model;
  std::vector<Plan> plans;  // the plans explained, plan k for courier k
  PlanReport report;        // report.instance points into *model
};

// Decodes the plans of the solution document, then the instance document,
// both read up to their first NUL. Fails with the solution reader's message
// after "solution document: ", or the instance decoder's message.
[[nodiscard]] Result<DecodedSolution> decodeSolutionDocuments(const char* instanceDocument,
                                                              const char* solutionDocument);
// The same with the instance document given by its bytes, read in place.
[[nodiscard]] Result<DecodedSolution> decodeSolutionDocuments(std::string_view instanceDocument,
                                                              const char* solutionDocument);

// The stops and windows an explanation of the plans lists, known before the
// walk: a plan that visits a node of many windows many times lists their
// product, which a small document can make huge.
std::uint64_t explanationEntries(const VRP& vrp, const std::vector<Plan>& plans);

// Checks that there is a plan per courier and explains every plan. Fails with
// "solution document holds 1 plan for 2 couriers", the walk's limit text, or,
// when the explanation would list more than `maxEntries` stops and windows, a
// text that says how many.
[[nodiscard]] Result<SolutionExplanation> explainSolution(
    DecodedSolution solution, std::string title,
    std::uint64_t maxEntries = std::numeric_limits<std::uint64_t>::max());

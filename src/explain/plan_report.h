#pragma once

#include <string>
#include <vector>

#include "documents/VRP_instance.h"
#include "explain/plan_explanation.h"

// What the reports show: the explained plans of one instance.
struct PlanReport {
  std::string title;                                        // the instance document's file name
  const VehicleRoutingProblemInstance* instance = nullptr;  // not owned
  std::vector<PlanExplanation> plans;                       // plan k for courier k
};

// Window bounds as shown: ".." for no lower bound, "open" for no end.
std::string windowText(const TimeWindowConstraint& window);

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

// The same for a window judged at a stop. An end of 2147483647 or more is
// open only while the service starts by then: past it, lateness is charged
// like at any other end, so the end is shown as the time it is.
std::string windowText(const WindowLateness& judged);

// Whether the window is drawn and told as having no end.
bool endsOpen(const WindowLateness& judged);

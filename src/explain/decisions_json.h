#pragma once

#include <string>

#include "planner/decisions.h"

// The decisions as one JSON document, one decision per line:
// {"decisions": [...], "set_aside": [...]}, and "error" with the planner's
// failure text where the run ended with one.
std::string decisionsJson(const PlanDecisions& decisions);

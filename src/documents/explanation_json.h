#pragma once

#include <string>

#include "explain/plan_report.h"

// The explained plans as one JSON document, for hosts: per courier its nodes,
// its score's parts and every stop with its windows, then the sum.
std::string explanationJson(const PlanReport& report);

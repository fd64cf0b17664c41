#pragma once

#include <string>

#include "explain/plan_report.h"

// Per courier a table of its stops, its score's parts, then the sum.
std::string explanationTable(const PlanReport& report);

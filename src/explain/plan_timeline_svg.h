#pragma once

#include <string>

#include "explain/plan_report.h"

// The plans as a timeline picture (SVG 1.1): one row per courier along a
// shared axis of local clock time; travel, waiting and service as bars, each
// stop's windows as spans below them, late stops and capacity breaches in
// red, a legend, and a tooltip (<title>) on every stop and window.
std::string timelineSvg(const PlanReport& report);

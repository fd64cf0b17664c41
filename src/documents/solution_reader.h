#pragma once

#include <vector>

#include "base/error.h"
#include "documents/VRP_instance.h"

// Reads the plans of a solution document, {"plans":[[0,5,6],[1],null],...}:
// a null plan is an empty one, and every member but "plans" is skipped. Keys
// match as in the instance document: exactly first, then ignoring ASCII case.
[[nodiscard]] Result<std::vector<Plan>> decodeSolutionPlans(const char* text);

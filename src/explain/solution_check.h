#pragma once

#include "explain/finding_list.h"
#include "planner/model.h"

// The check of a solution document: its text as the solution reader reads
// it (syntax, types and keys, located in the solution's own text), then,
// when `vrp` is given, its plans against the instance: the plan count, each
// courier's start and previous plan, every delivery placed once with its
// pickup before its drop on one courier, every parcel under way dropped on
// its own courier, no node more often than the instance accounts for
// (errors); capacity breaches and late hard windows (warnings, as the
// planner may produce them). Every finding's code begins "solution-".
void checkSolution(const char* solution, const VRP* vrp, FindingList& findings);

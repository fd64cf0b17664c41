#pragma once

#include <string>

#include "documents/VRP_instance.h"

// The compact solution document, e.g.
// {"plans":[[0,5,6],[1],null],"etas":[],"etds":[]}, or, when it cannot be
// written (a NaN or infinite time, no memory), the error text in its place.
std::string serializeSolution(const VehicleRoutingProblemSolution& vrpSolution);

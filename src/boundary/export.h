#pragma once

#include <string_view>

#include "base/error.h"
#include "documents/VRP_instance.h"

// Decodes the instance document: the bytes before the first NUL, a null
// pointer reading as the empty text. The input is neither changed nor kept.
Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input);

// The compact solution document as a C text, e.g.
// {"plans":[[0,5,6],[1],null],"etas":[],"etds":[]}.
char* serializeSolution(const VehicleRoutingProblemSolution& vrpSolution);

// A malloc'ed copy of text, NUL-terminated, owned by the receiver. Stops the
// process with "runtime: C malloc failed" on standard error when malloc fails.
char* makeCText(std::string_view text);

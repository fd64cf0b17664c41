#pragma once

// The solution encoder in the form the C boundary hands out, a malloc'ed C
// text, for instance_fuzzer's comparison of the literal scoring's answer with
// GOInsertionHeuristics' own. The core's encoder returns std::string; this
// header stands in for it in that one target, which must not also include
// documents/solution_encoder.h.

#include "documents/VRP_instance.h"

namespace fuzz_c_text {

char* serializeSolution(const VehicleRoutingProblemSolution& solution);

}  // namespace fuzz_c_text

using fuzz_c_text::serializeSolution;

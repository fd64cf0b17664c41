// Not including solution_c_text.h: its using-declaration would clash with
// the core's encoder, which this file calls.
#include "boundary/c_text.h"
#include "documents/solution_encoder.h"

namespace fuzz_c_text {

char* serializeSolution(const VehicleRoutingProblemSolution& solution) {
  return makeCText(::serializeSolution(solution));
}

}  // namespace fuzz_c_text

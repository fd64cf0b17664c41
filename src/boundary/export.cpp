#include "boundary/export.h"

#include "boundary/c_text.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"

__attribute__((visibility("default"))) char* GOInsertionHeuristics(char* input) {
  return makeCText(planDocument(input, standardOutputLog()));
}

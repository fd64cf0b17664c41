// Arbitrary bytes, NUL-terminated, into GOInsertionHeuristics: whatever the
// text, the call returns a solution or a one-line error text and touches
// nothing outside its data (the sanitizers watch every access).

#include <insertion_heuristics.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/instance_decoder.h"
#include "fuzz_support.h"
#include "planner/insertion_heuristics.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::textOf(data, size);

  // A text that decodes into a large instance is skipped: its cost is the
  // planner's specified one, not a hang.
  const auto [instance, decodeError] = deserializeInstance(text.data());
  if (!decodeError && !fuzz::plannerWorkWithinBudget(instance)) return -1;

  char* result = GOInsertionHeuristics(text.data());
  fuzz::checkResultShape(result);
  if (decodeError && *decodeError != result) fuzz::violation("a decode failure is not the result", result);
  std::free(result);
  return 0;
}

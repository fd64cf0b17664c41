// Arbitrary bytes, NUL-terminated, into GOInsertionHeuristics: whatever the
// text, the call returns a solution or a one-line error text and touches
// nothing outside its data (the sanitizers watch every access). The same
// bytes given by their length, in a block of exactly their size, decode to
// the same record or the same message without a read past the last byte.

#include <insertion_heuristics.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/instance_decoder.h"
#include "exact_bytes.h"
#include "fuzz_support.h"
#include "instance_document.h"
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

  const ExactBytes bytes(text);
  const auto [fromBytes, bytesError] = deserializeInstance(bytes.view());
  if (bytesError != decodeError) {
    fuzz::violation("the bytes decode otherwise than their C text", bytesError.value_or("no error"));
  }
  if (!decodeError &&
      instance_document::encodeInstance(fromBytes) != instance_document::encodeInstance(instance)) {
    fuzz::violation("the bytes decode to another record than their C text",
                    instance_document::encodeInstance(fromBytes));
  }
  if (!decodeError && !fuzz::plannerWorkWithinBudget(instance)) return -1;

  char* result = GOInsertionHeuristics(text.data());
  fuzz::checkResultShape(result);
  if (decodeError && *decodeError != result) fuzz::violation("a decode failure is not the result", result);
  std::free(result);
  return 0;
}

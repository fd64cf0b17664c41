#include "boundary/export.h"

#include <insertion_heuristics.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "boundary/log_line.h"
#include "boundary/monotonic_clock.h"
#include "planner/insertion_heuristics.h"

namespace {

// The planner runs on the host's thread; nothing it throws may reach the host.
Result<VehicleRoutingProblemSolution> planWithoutThrowing(VehicleRoutingProblemInstance vrpInstance) {
  try {
    return InsertionHeuristics(std::move(vrpInstance));
  } catch (const std::bad_alloc&) {
    return failure<VehicleRoutingProblemSolution>("out of memory while planning");
  } catch (const std::exception& exception) {
    return failure<VehicleRoutingProblemSolution>(std::string("planning failed: ") + exception.what());
  } catch (...) {
    return failure<VehicleRoutingProblemSolution>("planning failed");
  }
}

char* runOneCall(const char* input) {
  auto [vrpInstance, decodeError] = deserializeInstance(input);
  if (decodeError) return makeCText(*decodeError);

  writeLogLine("insertion started");
  const std::int64_t start = monotonicNanoseconds();
  auto [vrpSolution, err] = planWithoutThrowing(std::move(vrpInstance));
  const std::int64_t elapsed = monotonicNanoseconds() - start;
  writeLogLine("insertion finished in " + formatSeconds(elapsedSeconds(elapsed)));

  if (err) return makeCText(*err);
  return serializeSolution(vrpSolution);
}

}  // namespace

__attribute__((visibility("default"))) char* GOInsertionHeuristics(char* input) {
  try {
    return runOneCall(input);
  } catch (const std::bad_alloc&) {
    return makeCText("out of memory");
  } catch (...) {
    return makeCText("internal error");
  }
}

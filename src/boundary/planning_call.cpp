#include "boundary/planning_call.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "base/error.h"
#include "boundary/monotonic_clock.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "planner/insertion_heuristics.h"

namespace {

// The planner runs on the caller's thread; nothing it throws may reach the caller.
[[nodiscard]] Result<VehicleRoutingProblemSolution> planWithoutThrowing(
    VehicleRoutingProblemInstance vrpInstance) {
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

std::string runOneCall(const char* document, const LogSink& log) {
  auto [vrpInstance, decodeError] = deserializeInstance(document);
  if (decodeError) return std::move(*decodeError);

  log.write("insertion started");
  const std::int64_t start = monotonicNanoseconds();
  auto [vrpSolution, err] = planWithoutThrowing(std::move(vrpInstance));
  const std::int64_t elapsed = monotonicNanoseconds() - start;
  log.write("insertion finished in " + formatSeconds(elapsedSeconds(elapsed)));

  if (err) return std::move(*err);
  return serializeSolution(vrpSolution);
}

}  // namespace

std::string planDocument(const char* document, const LogSink& log) noexcept {
  // Both texts fit a std::string's inline buffer: making them allocates nothing.
  try {
    return runOneCall(document, log);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (...) {
    return "internal error";
  }
}

/*
 * Runs one planning call from document text to outcome: decode the instance, plan it between log
 * lines, encode the solution. Failures travel as values through runOneCall and become a
 * PlanOutcome in outcomeOf. Exceptions meet two nets: planWithoutThrowing turns the planner's into
 * a Failure, and planWithoutEscape catches what the other steps throw, so the noexcept entry
 * points return an outcome instead of terminating.
 */
#include "boundary/planning_call.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/worker_pool.h"
#include "boundary/insertion_log.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "planner/insertion_heuristics.h"

namespace {

// The planner runs on the caller's thread; nothing it throws may reach the caller.
[[nodiscard]] Result<VehicleRoutingProblemSolution, Failure> planWithoutThrowing(
    VehicleRoutingProblemInstance vrpInstance, const Deadline& deadline, std::size_t threads) {
  using Solution = VehicleRoutingProblemSolution;
  try {
    ParallelSearch parallel;
    parallel.threads = threads;
    return InsertionHeuristics(std::move(vrpInstance), ScoringEngine::Fast, deadline, parallel);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must come first or the failure
    // would be reported as Internal.
    return failure<Solution>(Failure(FailureKind::OutOfMemory, "out of memory while planning"));
  } catch (const std::exception& exception) {
    // Joining the text may allocate. A throw from inside a handler skips its sibling handlers and
    // leaves this function, which is why planWithoutEscape must still catch.
    return failure<Solution>(
        Failure(FailureKind::Internal, std::string("planning failed: ") + exception.what()));
  } catch (...) {
    return failure<Solution>(Failure(FailureKind::Internal, "planning failed"));
  }
}

// `document`: a C text or the bytes of one, as deserializeInstance takes either.
template <typename Document>
PlanOutcome runOneCall(Document document, const LogSink& log, const Deadline& deadline,
                       const CallSetup& setup) {
  const CallerOnCore busy;  // this thread's core is taken while the call lasts
  // Resolved once, so decoding and planning are given the same thread count.
  const std::size_t threads = setup.threads == 0 ? planningThreadsWanted() : setup.threads;
  auto [vrpInstance, decodeError] = deserializeInstance(document, threads, setup.matrixAhead);
  if (decodeError) return outcomeOf(Failure(FailureKind::Document, std::move(*decodeError)));

  auto [vrpSolution, err] =
      loggedInsertion(log, planWithoutThrowing, std::move(vrpInstance), deadline, threads);
  if (err) return outcomeOf(std::move(err));
  return {OutcomeKind::Solution, serializeSolution(vrpSolution)};
}

template <typename Document>
PlanOutcome planWithoutEscape(Document document, const LogSink& log, const Deadline& deadline,
                              const CallSetup& setup = {}) noexcept {
  try {
    return runOneCall(document, log, deadline, setup);
  } catch (...) {
    return outcomeOf(caughtFailure());
  }
}

}  // namespace

PlanOutcome planDocumentOutcome(const char* document, const LogSink& log, const Deadline& deadline) noexcept {
  return planWithoutEscape(document, log, deadline);
}

PlanOutcome planDocumentOutcome(std::string_view document, const LogSink& log, const Deadline& deadline,
                                const CallSetup& setup) noexcept {
  return planWithoutEscape(document, log, deadline, setup);
}

OutcomeKind outcomeKindOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::Document:
      return OutcomeKind::DocumentError;
    case FailureKind::Deadline:
      return OutcomeKind::DeadlinePassed;
    case FailureKind::Limit:
    case FailureKind::NoAssignment:
    case FailureKind::OutOfMemory:
    case FailureKind::Internal:
      // With no default label, a compiler that warns about unhandled enumerators can flag a kind
      // added later; until handled, it ends as PlanningError.
      break;
  }
  return OutcomeKind::PlanningError;
}

PlanOutcome outcomeOf(Failure failure) noexcept {
  const FailureKind kind = failure.kind();
  // A Limit failure, for example, yields PlanningError first and Limit last.
  return {outcomeKindOf(kind), std::move(*failure), kind};
}

Failure caughtFailure() noexcept {
  // Both texts fit a std::string's inline buffer: making them allocates nothing.
  try {
    // Rethrows the exception being handled to sort it by type; with none in flight, this calls
    // std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return Failure(FailureKind::OutOfMemory, "out of memory");
  } catch (...) {
    return Failure(FailureKind::Internal, "internal error");
  }
}

std::string planDocument(const char* document, const LogSink& log) noexcept {
  // Uses the default deadline, Deadline::never(), and drops the kind.
  return planDocumentOutcome(document, log).text;
}

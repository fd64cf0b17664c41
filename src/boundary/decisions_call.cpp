/*
 * Decodes an instance document, plans it with the decisions recorded, and packs the result into
 * one outcome. The entry points differ in the document's form, the log and the shape of the
 * answer, and all go through decideWithoutEscape, which runs decide and turns a throw into an
 * outcome. The forms that answer a PlanOutcome then reduce that result through written.
 */
#include "boundary/decisions_call.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/worker_pool.h"
#include "boundary/insertion_log.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "explain/decisions_json.h"
#include "planner/decisions.h"

namespace {

// outcomeOf picks the kind and text; the text lands in `error`, and the decisions and the solution
// stay empty.
DecisionsOutcome failedWith(Failure failure) {
  PlanOutcome outcome = outcomeOf(std::move(failure));
  return {outcome.kind, std::move(outcome.text), {}, {}, outcome.failure};
}

// `document`: a C text or the bytes of one.
template <typename Document>
DecisionsOutcome decide(Document document, std::size_t maxAlternatives, const Deadline& deadline,
                        const LogSink& log) {
  // Declared first, so it is destroyed last: the mark covers decoding, planning and writing the
  // documents.
  const CallerOnCore busy;  // this thread's core is taken while the call lasts
  auto [instance, decodeError] = deserializeInstance(document);
  if (decodeError) return failedWith(Failure(FailureKind::Document, std::move(*decodeError)));
  DecisionOptions options;
  options.maxAlternatives = maxAlternatives;
  options.deadline = deadline;
  // The instance is moved into the run and must not be read after this line.
  PlanDecisions decided = loggedInsertion(log, planDecisions, std::move(instance), options);
  // A run cut short by the deadline or the memory tells nothing of the
  // document: it gets the planner's answer for those, not a decisions document.
  if (decided.ending && decided.ending.kind() != FailureKind::NoAssignment &&
      decided.ending.kind() != FailureKind::Limit)
    return failedWith(std::move(decided.ending));
  // Written while `decided` is still whole; its plans are moved out further down.
  DecisionsOutcome outcome{OutcomeKind::Solution, {}, decisionsJson(decided), {}, {}};
  // An ending that gets here is NoAssignment or Limit. The kind stays Solution, so a caller has to
  // look at `failure` to tell such a run from a completed one, and `solution` stays empty.
  if (decided.ending) {
    outcome.failure = decided.ending.kind();
    outcome.error = *decided.ending;
  } else {
    VehicleRoutingProblemSolution solution;
    solution.Plans = std::move(decided.plans);
    outcome.solution = serializeSolution(solution);
  }
  return outcome;
}

template <typename Document>
DecisionsOutcome decideWithoutEscape(Document document, std::size_t maxAlternatives, const Deadline& deadline,
                                     const LogSink& log) noexcept {
  try {
    return decide(document, maxAlternatives, deadline, log);
  } catch (...) {
    return failedWith(caughtFailure());
  }
}

// A NoAssignment or Limit ending has kind Solution, so its `error` and `failure` are dropped here
// and the decisions text alone is answered.
PlanOutcome written(DecisionsOutcome outcome) {
  if (outcome.kind != OutcomeKind::Solution) return {outcome.kind, std::move(outcome.error), outcome.failure};
  return {OutcomeKind::Solution, std::move(outcome.decisions)};
}

}  // namespace

DecisionsOutcome decideDocument(const char* document, std::size_t maxAlternatives,
                                const Deadline& deadline) noexcept {
  return decideWithoutEscape(document, maxAlternatives, deadline, noLog());
}

DecisionsOutcome decideDocument(std::string_view document, std::size_t maxAlternatives,
                                const Deadline& deadline) noexcept {
  return decideWithoutEscape(document, maxAlternatives, deadline, noLog());
}

DecisionsOutcome decideDocument(const char* document, std::size_t maxAlternatives, const Deadline& deadline,
                                const LogSink& log) noexcept {
  return decideWithoutEscape(document, maxAlternatives, deadline, log);
}

PlanOutcome decisionsDocumentOutcome(const char* document, std::size_t maxAlternatives,
                                     const Deadline& deadline) noexcept {
  return written(decideDocument(document, maxAlternatives, deadline));
}

PlanOutcome decisionsDocumentOutcome(std::string_view document, std::size_t maxAlternatives,
                                     const Deadline& deadline) noexcept {
  return written(decideDocument(document, maxAlternatives, deadline));
}

#include "boundary/decisions_call.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "documents/instance_decoder.h"
#include "explain/decisions_json.h"
#include "planner/decisions.h"

namespace {

DecisionsOutcome failedWith(Failure failure) {
  PlanOutcome outcome = outcomeOf(std::move(failure));
  return {outcome.kind, std::move(outcome.text), {}};
}

// `document`: a C text or the bytes of one.
template <typename Document>
DecisionsOutcome decide(Document document, std::size_t maxAlternatives, const Deadline& deadline) {
  auto [instance, decodeError] = deserializeInstance(document);
  if (decodeError) return failedWith(Failure(FailureKind::Document, std::move(*decodeError)));
  DecisionOptions options;
  options.maxAlternatives = maxAlternatives;
  options.deadline = deadline;
  PlanDecisions decided = planDecisions(std::move(instance), options);
  // A run cut short by the deadline or the memory tells nothing of the
  // document: it gets the planner's answer for those, not a decisions document.
  if (decided.ending && decided.ending.kind() != FailureKind::NoAssignment &&
      decided.ending.kind() != FailureKind::Limit)
    return failedWith(std::move(decided.ending));
  DecisionsOutcome outcome{OutcomeKind::Solution, {}, decisionsJson(decided)};
  if (decided.ending) outcome.error = *decided.ending;
  return outcome;
}

template <typename Document>
DecisionsOutcome decideWithoutEscape(Document document, std::size_t maxAlternatives,
                                     const Deadline& deadline) noexcept {
  try {
    return decide(document, maxAlternatives, deadline);
  } catch (const std::bad_alloc&) {
    return failedWith(Failure(FailureKind::OutOfMemory, "out of memory"));
  } catch (...) {
    return failedWith(Failure(FailureKind::Internal, "internal error"));
  }
}

PlanOutcome written(DecisionsOutcome outcome) {
  if (outcome.kind != OutcomeKind::Solution) return {outcome.kind, std::move(outcome.error)};
  return {OutcomeKind::Solution, std::move(outcome.decisions)};
}

}  // namespace

DecisionsOutcome decideDocument(const char* document, std::size_t maxAlternatives,
                                const Deadline& deadline) noexcept {
  return decideWithoutEscape(document, maxAlternatives, deadline);
}

DecisionsOutcome decideDocument(std::string_view document, std::size_t maxAlternatives,
                                const Deadline& deadline) noexcept {
  return decideWithoutEscape(document, maxAlternatives, deadline);
}

PlanOutcome decisionsDocumentOutcome(const char* document, std::size_t maxAlternatives,
                                     const Deadline& deadline) noexcept {
  return written(decideDocument(document, maxAlternatives, deadline));
}

PlanOutcome decisionsDocumentOutcome(std::string_view document, std::size_t maxAlternatives,
                                     const Deadline& deadline) noexcept {
  return written(decideDocument(document, maxAlternatives, deadline));
}

/*
 * Explains the plans of a solution document, or plans the instance first when no solution is
 * given. Both ways meet in explainPlanned, which decodes the two documents together and walks the
 * plans. The forms that answer text go through writtenOutcome, which hands the finished report to
 * a writer function. Errors travel as outcomes, and exceptions are caught and turned into outcomes
 * along the way.
 */
#include "boundary/explanation_call.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "documents/explanation_json.h"
#include "explain/plan_timeline_svg.h"

namespace {

// `document`, here and below: a C text or the bytes of one.
template <typename Document>
ExplanationOutcome explainPlanned(Document document, const char* solution, std::string_view title,
                                  std::uint64_t maxEntries) {
  auto [decoded, decodeError] = decodeSolutionDocuments(document, solution);
  if (decodeError) return {OutcomeKind::DocumentError, std::move(*decodeError), {}, FailureKind::Document};
  // `decoded` is spent here. The title is repaired first, so the report is built from well-formed
  // text.
  auto [explained, explainError] = explainSolution(std::move(decoded), wellFormedUtf8(title), maxEntries);
  // `failure` stays empty for an error found while explaining, whereas a decoding error sets it to
  // Document.
  if (explainError) return {OutcomeKind::PlanningError, std::move(*explainError), {}};
  return {OutcomeKind::Solution, {}, std::move(explained)};
}

ExplanationOutcome failed(PlanOutcome outcome) {
  return {outcome.kind, std::move(outcome.text), {}, outcome.failure};
}

// `document` is a pointer or a view, so passing it on copies no bytes. Without a solution it is
// read twice, by planning and then by explaining, and the caller's bytes must stay unchanged until
// both are done.
template <typename Document>
ExplanationOutcome explainEither(Document document, const char* solution, std::string_view title,
                                 const LogSink& log, const Deadline& deadline,
                                 std::uint64_t maxEntries) noexcept {
  try {
    // Null alone asks for planning: an empty but non-null text is decoded as a solution. On this
    // path neither `log` nor `deadline` is used.
    if (solution != nullptr) return explainPlanned(document, solution, title, maxEntries);
    // The deadline goes to planning alone; explaining afterwards is bounded by `maxEntries`.
    PlanOutcome planned = planDocumentOutcome(document, log, deadline);
    if (planned.kind != OutcomeKind::Solution) return failed(std::move(planned));
    // The planned text is decoded again like a caller's own solution, so both sources take the
    // same route. `planned` owns the characters and outlives the call.
    return explainPlanned(document, planned.text.c_str(), title, maxEntries);
  } catch (...) {
    return failed(outcomeOf(caughtFailure()));
  }
}

// What a call writes of the explained plans.
using ReportWriter = std::string (*)(const PlanReport&);

template <typename Document>
PlanOutcome writtenOutcome(Document document, const char* solution, std::string_view title,
                           const LogSink& log, const Deadline& deadline, ReportWriter write) noexcept {
  // These forms take no entry limit from the caller and use the default one.
  ExplanationOutcome explained =
      explainEither(document, solution, title, log, deadline, ExplanationEntryLimit);
  if (explained.kind != OutcomeKind::Solution)
    return {explained.kind, std::move(explained.text), explained.failure};
  // explainEither's own guard has ended by now, so the writer needs a second one: a throw from it
  // would otherwise leave a noexcept function and end the process.
  try {
    return {OutcomeKind::Solution, write(explained.explanation.report)};
  } catch (...) {
    return outcomeOf(caughtFailure());
  }
}

}  // namespace

ExplanationOutcome explainDocuments(const char* document, const char* solution, std::string_view title,
                                    const LogSink& log, const Deadline& deadline,
                                    std::uint64_t maxEntries) noexcept {
  return explainEither(document, solution, title, log, deadline, maxEntries);
}

ExplanationOutcome explainDocuments(std::string_view document, const char* solution, std::string_view title,
                                    const LogSink& log, const Deadline& deadline,
                                    std::uint64_t maxEntries) noexcept {
  return explainEither(document, solution, title, log, deadline, maxEntries);
}

PlanOutcome explainDocumentOutcome(const char* document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline) noexcept {
  return writtenOutcome(document, solution, title, log, deadline, explanationJson);
}

PlanOutcome explainDocumentOutcome(std::string_view document, const char* solution, std::string_view title,
                                   const LogSink& log, const Deadline& deadline) noexcept {
  return writtenOutcome(document, solution, title, log, deadline, explanationJson);
}

PlanOutcome timelineSvgOutcome(const char* document, const char* solution, std::string_view title,
                               const LogSink& log, const Deadline& deadline) noexcept {
  return writtenOutcome(document, solution, title, log, deadline, timelineSvg);
}

PlanOutcome timelineSvgOutcome(std::string_view document, const char* solution, std::string_view title,
                               const LogSink& log, const Deadline& deadline) noexcept {
  return writtenOutcome(document, solution, title, log, deadline, timelineSvg);
}

// Arbitrary bytes into the document check: the bytes before the first NUL are
// the instance document, those after it (when there is a NUL) a solution.
// Whatever the text, the check returns a report within its cap, in document
// order, every place inside its text; it gives the decoder's own message for
// a text the decoder refuses; and on an instance that it finds fault-free the
// planner answers with a solution, whose plans check clean, while an
// instance the planner answers with an error text gets an error finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "explain/document_check.h"
#include "fuzz_support.h"
#include "planner/insertion_heuristics.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool inSolution(const Finding& finding) { return startsWith(finding.code, "solution-"); }

void checkShape(const CheckReport& report, const char* instance, const char* solution) {
  if (report.findings.size() > FindingCap) fuzz::violation("more findings than the cap", "");
  std::size_t errors = 0;
  for (const Finding& finding : report.findings) errors += finding.severity == Severity::Error;
  if (report.errors < errors || report.warnings < report.findings.size() - errors)
    fuzz::violation("the counts miss kept findings", "");
  if (report.errors + report.warnings != report.findings.size() + report.omitted)
    fuzz::violation("the counts do not add up", "");
  const std::size_t instanceLength = std::strlen(instance);
  const std::size_t solutionLength = solution ? std::strlen(solution) : 0;
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& finding = report.findings[i];
    const bool solutionPart = inSolution(finding);
    if (solutionPart && solution == nullptr)
      fuzz::violation("a solution finding without a solution", finding.code);
    if (finding.offset > (solutionPart ? solutionLength : instanceLength))
      fuzz::violation("a finding beyond its text", finding.code);
    if (finding.line == 0 || finding.column == 0)
      fuzz::violation("a finding without a position", finding.code);
    const bool syntax = finding.code == "syntax" || finding.code == "solution-syntax";
    if (syntax == finding.excerpt.empty())
      fuzz::violation("an excerpt where none belongs, or none", finding.code);
    if (finding.message.empty() || finding.message.find('\n') != std::string::npos)
      fuzz::violation("a message that is not one line", finding.message);
    if (i > 0) {
      const Finding& before = report.findings[i - 1];
      if (inSolution(before) > solutionPart ||
          (inSolution(before) == solutionPart && before.offset > finding.offset))
        fuzz::violation("findings out of document order", finding.code);
    }
  }
}

const Finding* firstWithCode(const CheckReport& report, std::string_view code) {
  for (const Finding& finding : report.findings) {
    if (finding.code == code) return &finding;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::textOf(data, size);  // the instance, then after a NUL the solution
  const char* instance = bytes.c_str();
  const std::size_t instanceLength = std::strlen(instance);
  const char* solution = instanceLength < size ? instance + instanceLength + 1 : nullptr;

  const CheckReport report = checkDocument(instance, solution);
  checkShape(report, instance, solution);

  // The decoder's answer: its message on the finding that places it.
  const auto decodedResult = deserializeInstance(instance);
  const VehicleRoutingProblemInstance& decoded = decodedResult.value;
  const Error& decodeError = decodedResult.error;
  const Finding* syntax = firstWithCode(report, "syntax");
  const Finding* type = firstWithCode(report, "type");
  if (decodeError) {
    const Finding* answer = syntax ? syntax : type;
    if (answer == nullptr || answer->message != *decodeError)
      fuzz::violation("a decoder refusal without its message", *decodeError);
    return 0;
  }
  if (syntax || type)
    fuzz::violation("a syntax or type finding on a decoded text", (syntax ? syntax : type)->message);
  if (solution != nullptr || !fuzz::plannerWorkWithinBudget(decoded)) return 0;

  // The planner's answer.
  auto planned = InsertionHeuristics(decoded);
  if (planned.error) {
    if (report.errors == 0)
      fuzz::violation("the planner refuses an instance found fault-free", *planned.error);
    const bool sameText =
        std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& finding) {
          return finding.severity == Severity::Error && startsWith(finding.message, *planned.error);
        });
    // Where several short rows fail one read, the check names one of them.
    const bool rowRead = planned.error->find(" is outside car_duration_matrix row ") != std::string::npos;
    // A node beyond the rows is one finding that lists every read it breaks,
    // led by the first the check follows, which need not be the planner's first.
    const std::string_view matrixText = " is outside car_duration_matrix";
    const std::size_t named = planned.error->find(matrixText);
    const bool sameNodeOutside =
        named != std::string::npos &&
        std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& finding) {
          return finding.code == "node-outside-matrix" &&
                 startsWith(finding.message,
                            std::string_view(*planned.error).substr(0, named + matrixText.size()));
        });
    if (!sameText && !sameNodeOutside && !(rowRead && firstWithCode(report, "node-outside-row")) &&
        report.omitted == 0)
      fuzz::violation("the planner's text is not among the check's", *planned.error);
    return 0;
  }
  // Without capacities no breach can cut a walk short: every read the check
  // judges is made, so an error finding would be wrong.
  if (decoded.CourierCapacities.empty() && report.errors > 0)
    fuzz::violation("an error finding on an instance that plans", report.findings.front().message);
  const std::string text = serializeSolution(planned.value);
  const CheckReport again = checkDocument(instance, text.c_str());
  for (const Finding& finding : again.findings) {
    if (inSolution(finding) && finding.severity == Severity::Error)
      fuzz::violation("the planner's own plans do not check clean", finding.message);
  }
  return 0;
}

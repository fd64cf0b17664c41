/*
 * Checks an instance document, and a solution when one is given, and returns the problems found as
 * a report, which can be written as JSON. The decoder runs with an InstancePass beside it, and
 * only a document that decodes becomes a model for the later checks. The steps share one
 * FindingList, from which the report is taken at the end.
 */
#include "explain/document_check.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "documents/instance_decoder.h"
#include "explain/finding_list.h"
#include "explain/instance_pass.h"
#include "explain/model_check.h"
#include "explain/solution_check.h"
#include "json/json_writer.h"
#include "planner/model.h"

namespace {

void runChecks(const char* document, const char* solution, FindingList& findings) {
  InstancePass pass(document, findings);
  // Lambdas below capture the result whole: clang 14 cannot capture structured bindings.
  Result<VehicleRoutingProblemInstance> decoded = deserializeInstance(document, pass);
  const Error& error = decoded.error;
  if (error) {
    // A malformed text gets the decoder's message at the place the pass
    // saw; a mismatch the pass has reported already, each with the
    // decoder's message.
    if (pass.wasMalformed()) {
      findings.add(
          Severity::Error, "syntax", DocumentPart::Instance, pass.malformedOffset(),
          [&] { return pass.malformedPath(); }, [&] { return *error; });
    } else if (!pass.sawMismatch()) {
      findings.add(
          Severity::Error, "out-of-memory", DocumentPart::Instance, 0, [] { return std::string(); },
          [&] { return *error; });
    }
    // The solution is still checked, with null in place of the model that could not be built.
    if (solution != nullptr) checkSolution(solution, nullptr, findings);
    return;
  }
  // The model takes the instance over, so decoded.value must not be read after this.
  const VRP vrp = createVRP(std::move(decoded.value));
  checkModel(vrp, pass.locations(), findings);
  // A plan count out of range also withholds the model, as a failed decode does.
  if (solution != nullptr) checkSolution(solution, planCountInRange(vrp.instance) ? &vrp : nullptr, findings);
}

}  // namespace

bool isFindingCode(std::string_view code) {
  return std::find(FindingCodes.begin(), FindingCodes.end(), code) != FindingCodes.end();
}

CheckReport checkDocument(const char* document, const char* solution) {
  return checkDocument(document, solution, CheckOptions{});
}

CheckReport checkDocument(const char* document, const char* solution, const CheckOptions& options) {
  // A null document is checked as an empty text, but a null solution stays null: it means none was
  // given.
  if (document == nullptr) document = "";
  try {
    FindingList findings(options);
    runChecks(document, solution, findings);
    return findings.take(document, solution);
  } catch (const std::bad_alloc&) {
    CheckReport report;
    Finding finding;
    finding.code = "out-of-memory";
    finding.line = finding.column = 1;
    finding.message = "out of memory while checking the document";
    report.findings.push_back(std::move(finding));
    report.errors = 1;
    return report;
  }
}

std::string checkReportJson(const CheckReport& report) {
  std::string out;
  JsonObject document(out, "");
  document.key("findings");
  out += "[";
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& finding = report.findings[i];
    out += i == 0 ? "\n    " : ",\n    ";
    // The objects and the plain appends write to the same string, so the order of calls is the
    // order of the text: a member must be closed before the next begins.
    JsonObject member = JsonObject::oneLine(out);
    member.text("severity", severityName(finding.severity));
    member.text("code", finding.code);
    member.text("path", finding.path);
    member.integer("line", static_cast<std::int64_t>(finding.line));
    member.integer("column", static_cast<std::int64_t>(finding.column));
    member.integer("offset", static_cast<std::int64_t>(finding.offset));
    member.text("message", finding.message);
    member.text("excerpt", finding.excerpt);
    member.close();
  }
  out += report.findings.empty() ? "]" : "\n  ]";
  document.integer("errors", static_cast<std::int64_t>(report.errors));
  document.integer("warnings", static_cast<std::int64_t>(report.warnings));
  document.integer("omitted", static_cast<std::int64_t>(report.omitted));
  document.close();
  out += "\n";
  return out;
}

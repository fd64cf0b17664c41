/*
 * Carries one check from the command line to an exit status. The arguments fill an Options value,
 * the instance and the optional solution are read whole, and a single checkDocument call yields
 * the report that everything after it only prints. Findings go to standard output, as lines or as
 * JSON, while usage errors, file errors and the closing count go to standard error. The exit
 * status is decided last, once the output is known to have been written.
 */
#include "check_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "document_files.h"
#include "explain/document_check.h"

namespace {

// ExitUsage also covers a failed write to standard output, so 0 and 1 both mean that the findings
// were delivered in full.
constexpr int ExitClean = 0;
constexpr int ExitErrors = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "usage: insertion-plan check [--solution FILE] [--json] [--ignore CODE[,CODE]]\n"
    "                            [--errors-only] [FILE|-]\n"
    "\n"
    "Checks the instance document in FILE (standard input when FILE is - or\n"
    "absent) before planning: what the decoder refuses, keys it skips, input\n"
    "the planner would answer with an error text, and data that plans but is\n"
    "likely not meant. Prints one line per finding on standard output:\n"
    "\n"
    "  FILE:LINE:COLUMN: error: message [path]\n"
    "\n"
    "with the line and a caret under a syntax error.\n"
    "\n"
    "  --solution FILE  also check the solution document in FILE against the\n"
    "                   instance (its findings are placed in FILE)\n"
    "  --json           print the findings as one JSON document instead\n"
    "  --ignore CODES   leave out the findings of these codes (a comma-separated\n"
    "                   list, e.g. node-without-service-time); they do not count\n"
    "  --errors-only    leave out every warning\n"
    "  -h, --help       show this text\n"
    "\n"
    "exit status: 0 no error (warnings allowed), 1 errors, 2 usage or file error\n";

// The path "-" stands for standard input, so a call without FILE reads the instance from there.
// The solution path is optional instead, because "-" is a legal value for it and absence has to
// stay distinct.
struct Options {
  std::string instancePath = "-";
  std::optional<std::string> solutionPath;
  bool json = false;
  bool help = false;
  CheckOptions check;
};

// The codes of "a,b": each must be a finding code, so that a misspelled one
// does not silence nothing unnoticed.
[[nodiscard]] std::optional<std::string> addIgnoredCodes(std::string_view list,
                                                         std::vector<std::string>& codes) {
  // Traced for "a,b": at is 0 and comma 1, giving "a"; then at is 2, find returns npos, min turns
  // that into the size 3, giving "b", and comma equal to the size ends the loop. For "a," the last
  // round starts at the size, which substr allows, and looks up an empty code like any other.
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view code = list.substr(at, comma - at);
    if (!isFindingCode(code)) {
      return cat("unknown finding code \"", code, "\" in --ignore; docs/check.md lists the codes");
    }
    // Codes are appended, so a repeated --ignore adds to the earlier lists. On an error the codes
    // before the bad one are already in the vector, which is harmless because the caller gives up.
    codes.emplace_back(code);
    if (comma == list.size()) return std::nullopt;
    at = comma + 1;
  }
}

// Returns the text of the first usage error, or nullopt. Parsing goes on after --help, so a bad
// argument behind it is still an error.
[[nodiscard]] std::optional<std::string> parseOptions(int argc, char** argv, Options& options) {
  bool havePath = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--solution") {
      if (i + 1 >= argc) return "option --solution needs a FILE";
      // Stepping i takes the next argument as the value whatever it looks like, so "--solution -"
      // means standard input.
      options.solutionPath = argv[++i];
    } else if (argument == "--ignore") {
      if (i + 1 >= argc) return "option --ignore needs a CODE or a comma-separated list of codes";
      if (auto error = addIgnoredCodes(argv[++i], options.check.ignore)) return error;
    } else if (argument == "--errors-only") {
      options.check.errorsOnly = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" does not get here: its size is 1, so it counts as the instance path.
      return cat("unknown option ", argument);
    } else if (havePath) {
      return std::string("more than one instance FILE");
    } else {
      options.instancePath = argument;
      havePath = true;
    }
  }
  // Standard input can be consumed only once. The test waits until all arguments are seen, since
  // the instance path is "-" by default and a FILE may follow --solution.
  if (options.solutionPath && *options.solutionPath == "-" && options.instancePath == "-")
    return std::string("the instance and the solution cannot both come from standard input");
  return std::nullopt;
}

// Compiler style names standard input "<stdin>".
std::string shownName(const std::string& path) { return path == "-" ? "<stdin>" : printablePath(path); }

void printFinding(std::ostream& out, const std::string& file, const Finding& finding) {
  out << file << ":" << finding.line << ":" << finding.column << ": " << severityName(finding.severity)
      << ": " << finding.message;
  if (!finding.path.empty()) out << " [" << finding.path << "]";
  out << "\n";
  if (!finding.excerpt.empty()) {
    // An excerpt may span several lines. Each gets the same indent, which keeps a caret line
    // aligned with the text above it.
    std::istringstream lines(finding.excerpt);
    for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
  }
}

}  // namespace

int runCheckCommand(int argc, char** argv) {
  Options options;
  if (const auto usageError = parseOptions(argc, argv, options)) {
    std::cerr << "insertion-plan check: " << *usageError << "\n" << Usage;
    return ExitUsage;
  }
  if (options.help) {
    std::cout << Usage;
    return ExitClean;
  }
  auto fileError = [](const std::string& text) {
    std::cerr << "insertion-plan check: " << text << "\n";
    return ExitUsage;
  };
  const auto [document, documentError] = readDocument("the instance", options.instancePath);
  if (documentError) return fileError(*documentError);
  std::optional<InputDocument> solution;
  if (options.solutionPath) {
    auto [read, solutionError] = readDocument("the solution", *options.solutionPath);
    if (solutionError) return fileError(*solutionError);
    // The solution is set only after a successful read, so its presence below means there is a
    // text to check.
    solution = std::move(read);
  }

  // Both texts are read up to their first NUL, as the library reads them.
  const CheckReport report =
      checkDocument(document.text.c_str(), solution ? solution->text.c_str() : nullptr, options.check);
  if (options.json) {
    std::cout << checkReportJson(report);
  } else {
    const std::string instanceName = shownName(options.instancePath);
    const std::string solutionName = options.solutionPath ? shownName(*options.solutionPath) : "";
    for (const Finding& finding : report.findings) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The code's prefix decides which of the two files a finding is placed in.
      const bool inSolution = finding.code.rfind("solution-", 0) == 0;
      printFinding(std::cout, inSolution ? solutionName : instanceName, finding);
    }
    if (report.omitted > 0)
      std::cout << "... and " << counted(report.omitted, "more finding", "more findings") << "\n";
    // The summary goes to standard error, so standard output holds nothing but findings and can be
    // piped.
    std::cerr << shownName(options.instancePath) << ": " << counted(report.errors, "error", "errors") << ", "
              << counted(report.warnings, "warning", "warnings") << "\n";
  }
  // Buffered text may fail to be written only at the flush, for instance on a full disk. Testing
  // the stream without it could report success for output that was cut short.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "insertion-plan check: cannot write standard output\n";
    return ExitUsage;
  }
  return report.errors > 0 ? ExitErrors : ExitClean;
}

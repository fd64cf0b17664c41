// insertion-plan [options] [FILE|-]: reads an instance document, plans it,
// prints the solution on standard output and the planner's log lines on
// standard error; on request explains the plans, or plans a host gave, as a
// table, as JSON and as a timeline picture.
#include <insertion_heuristics.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "check_command.h"
#include "convert_command.h"
#include "document_files.h"
#include "documents/explanation_json.h"
#include "documents/solution_encoder.h"
#include "explain/explanation_table.h"
#include "explain/plan_report.h"
#include "explain/plan_timeline_svg.h"

namespace {

// Also the status of --help and --version, which print their text and plan nothing. ExitErrorText
// is returned through reportError, and ExitUsage through fileError or straight from main after a
// usage error.
constexpr int ExitSolution = 0;
constexpr int ExitErrorText = 1;
constexpr int ExitUsage = 2;

// Printed alone after a usage error and ahead of Description for --help. The option names are
// written out by hand here and in Description, so a change in parseOptions has to be repeated in
// both texts.
constexpr const char* Synopsis =
    "usage: insertion-plan [--explain] [--explain-json FILE] [--svg FILE]\n"
    "                      [--decisions FILE [--alternatives N]]\n"
    "                      [--solution FILE] [--] [FILE|-]\n"
    "       insertion-plan check [--solution FILE] [--json] [--ignore CODES]\n"
    "                            [--errors-only] [FILE|-]\n"
    "       insertion-plan convert li-lim [options] [-o OUT] FILE|-\n"
    "       insertion-plan --help | --version\n";

constexpr const char* Description =
    "\n"
    "Plans the instance document in FILE (standard input when FILE is - or\n"
    "absent) and prints the solution document on standard output. The\n"
    "planner's log lines go to standard error.\n"
    "\n"
    "  check                check a document before planning (see check --help)\n"
    "  convert li-lim       make a document of a Li & Lim benchmark file (see\n"
    "                       convert --help)\n"
    "\n"
    "  --explain            after the solution, print per courier a table of its\n"
    "                       stops: arrival, wait and service start as local clock\n"
    "                       times and as seconds from the courier's clock start,\n"
    "                       windows with their lateness and cost, load room, and\n"
    "                       each plan's score, then the sum of the scores\n"
    "  --explain-json FILE  write the same facts as a JSON document to FILE\n"
    "  --svg FILE           draw the plans as a timeline picture (SVG) in FILE\n"
    "  --decisions FILE     write why each delivery went where it did as a JSON\n"
    "                       document to FILE: per delivery in the planner's order\n"
    "                       the courier and positions chosen, every other\n"
    "                       courier's best trial or why it has none, and the\n"
    "                       margin; then the deliveries set aside. Written also\n"
    "                       where planning fails, up to the delivery it stopped at\n"
    "  --alternatives N     keep only the N best alternatives of each decision\n"
    "  --solution FILE      explain the plans of the solution document in FILE\n"
    "                       against the instance instead of planning it; without\n"
    "                       another option it implies --explain\n"
    "  --                   ends the options: what follows is the FILE\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "An output FILE of - is standard output, which then carries that document\n"
    "alone; only one of --explain, --explain-json -, --svg - and --decisions -\n"
    "can have it.\n"
    "Outputs are written only when all of them can be: each goes to a\n"
    "temporary file beside it first. An output that is an input or another\n"
    "output is refused. The scores are the planner's own: a plan that breaks\n"
    "its courier's capacity scores 2147483647, and the explanation shows the\n"
    "stop where the room runs out.\n"
    "\n"
    "exit status: 0 solution, 1 the planner's or decoder's error text (printed\n"
    "on standard error), 2 usage or file error\n";

// What parseOptions read from the command line. An unset path means that the option was not given,
// while "-" means a standard stream, so the two are kept apart by std::optional rather than by an
// empty string.
struct Options {
  std::string instancePath = "-";
  bool explain = false;
  std::optional<std::string> jsonPath;
  std::optional<std::string> svgPath;
  std::optional<std::string> solutionPath;
  std::optional<std::string> decisionsPath;
  // Unset means no limit: run then passes the largest std::size_t. A given 0 is a value of its own
  // and reaches the planner as 0.
  std::optional<std::size_t> alternatives;
  bool help = false;
  bool version = false;
};

// The options, or the reason for a usage error.
[[nodiscard]] Result<Options> parseOptions(int argc, char** argv) {
  Options options;
  bool havePath = false;
  bool optionsEnded = false;
  // Option spellings met so far. The views point into argv, which outlives the parse, so nothing
  // is copied.
  std::vector<std::string_view> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Takes the next argument as the option's value. It captures i by reference and advances it,
    // so the loop does not meet the value again. The value is not examined: in "--svg --explain",
    // the picture's path is "--explain".
    auto value = [&](std::optional<std::string>& target) -> Error {
      if (i + 1 >= argc) return cat("option ", argument, " needs a FILE");
      target = argv[++i];
      return {};
    };
    // A lone "-" has size 1 and therefore counts as the instance path, not as an option. After
    // "--" each remaining argument is a path, even one that begins with a dash.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    // Repeats are found by spelling, so "--svg a --svg b" is refused while "-h --help" passes.
    // Values are skipped by the branches below and are never compared here.
    if (isOption && std::find(seen.begin(), seen.end(), argument) != seen.end()) {
      return failure<Options>(cat("option ", argument, " given twice"));
    }
    if (isOption) seen.push_back(argument);
    Error error;
    if (!isOption) {
      if (havePath) return failure<Options>("more than one instance FILE");
      options.instancePath = argument;
      havePath = true;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--explain") {
      options.explain = true;
    } else if (argument == "--explain-json") {
      error = value(options.jsonPath);
    } else if (argument == "--svg") {
      error = value(options.svgPath);
    } else if (argument == "--solution") {
      error = value(options.solutionPath);
    } else if (argument == "--decisions") {
      error = value(options.decisionsPath);
    } else if (argument == "--alternatives") {
      if (i + 1 >= argc) return failure<Options>("option --alternatives needs a count N");
      const std::string_view count = argv[++i];
      std::size_t n = 0;
      // from_chars takes no sign, no leading space and no empty text for an unsigned number, and
      // reports a number too large for std::size_t through status. It stops at the first character
      // that is no digit, so "3x" yields 3 with end on the "x"; comparing end with the end of the
      // text refuses that.
      const auto [end, status] = std::from_chars(count.data(), count.data() + count.size(), n);
      if (status != std::errc() || end != count.data() + count.size()) {
        return failure<Options>(cat("option --alternatives needs a count N, not ", count));
      }
      options.alternatives = n;
    } else {
      error = cat("unknown option ", argument);
    }
    // The one exit for the errors that the branches above store, whether a missing value or an
    // unknown option.
    if (error) return failure<Options>(std::move(*error));
  }
  // The instance path is "-" by default, so "--solution -" without a FILE is refused here as well:
  // one stream cannot supply two documents.
  if (options.solutionPath && *options.solutionPath == "-" && options.instancePath == "-") {
    return failure<Options>("the instance and the solution cannot both come from standard input");
  }
  if (options.alternatives && !options.decisionsPath) {
    return failure<Options>("option --alternatives needs --decisions");
  }
  if (options.decisionsPath && options.solutionPath) {
    return failure<Options>("--decisions tells the planner's own decisions: it takes no --solution");
  }
  // Each term adds 0 or 1, and an unset path compares unequal to "-". For example, "--explain
  // --svg -" gives 2 and is refused, while "--explain --svg x.svg" gives 1. This keeps the promise
  // that checkOutputs asks of its caller.
  const int onStandardOutput =
      options.explain + (options.jsonPath == "-") + (options.svgPath == "-") + (options.decisionsPath == "-");
  if (onStandardOutput > 1) {
    return failure<Options>(
        "only one of --explain, --explain-json -, --svg - and --decisions - can write to standard output");
  }
  // Set after the count above without harm: --decisions was already refused beside --solution, and
  // neither other path is set, so the table is the sole claimant of standard output.
  if (options.solutionPath && !options.jsonPath && !options.svgPath) options.explain = true;
  return {std::move(options), {}};
}

// The result text of planning: the solution document or an error text. The
// log lines go to standard error, so that standard output carries the
// solution alone. The document is read up to its first NUL, as the library reads it.
std::string planned(const std::string& document) {
  return planDocument(document.c_str(), standardErrorLog());
}

// The part after the last slash: "data/day.json" gives "day.json", and a path without a slash
// comes back whole. A "-" stays as it is, so that printablePath can show it as "standard input".
std::string baseName(const std::string& path) {
  if (path == "-") return path;
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Prints the text as it came, without the program's name, and returns the exit status so that a
// caller can report and leave in one statement.
int reportError(const std::string& text) {
  std::cerr << text << "\n";
  return ExitErrorText;
}

// The counterpart of reportError for files that cannot be read, checked or written: it adds the
// program's name and gives the usage status.
int fileError(const std::string& text) {
  std::cerr << "insertion-plan: " << text << "\n";
  return ExitUsage;
}

// The documents that the options ask for, in the order they are written:
// files, then standard output.
std::vector<OutputDocument> outputDocuments(const Options& options, const PlanReport& report,
                                            const std::string& solutionLine) {
  std::vector<OutputDocument> outputs;
  if (options.jsonPath) outputs.push_back({"--explain-json", *options.jsonPath, explanationJson(report)});
  if (options.svgPath) outputs.push_back({"--svg", *options.svgPath, timelineSvg(report)});
  // The decisions count although this function does not add them; run does so later. Without them
  // in the test, "--decisions -" would share standard output with the solution line.
  const bool standardOutputTaken =
      options.jsonPath == "-" || options.svgPath == "-" || options.decisionsPath == "-";
  if (options.explain) {
    // solutionLine already ends with a newline, so the one added here leaves an empty line between
    // the solution and the table.
    outputs.push_back({"--explain", "-", cat(solutionLine, "\n", explanationTable(report))});
  } else if (!standardOutputTaken) {
    outputs.push_back({"", "-", solutionLine});
  }
  return outputs;
}

// Carries out one planning or explaining run: reads the inputs, checks the named outputs, then
// computes, and writes last. Each way out returns the exit status, and a failure before
// writeOutputs leaves the output files untouched.
int run(const Options& options) {
  // The order is relied on below: the instance is element 0 and the solution, when given, element
  // 1.
  std::vector<InputDocument> inputs;
  auto [instance, instanceReadError] = readDocument("the instance", options.instancePath);
  if (instanceReadError) return fileError(*instanceReadError);
  inputs.push_back(std::move(instance));
  if (options.solutionPath) {
    auto [solution, solutionReadError] = readDocument("the solution", *options.solutionPath);
    if (solutionReadError) return fileError(*solutionReadError);
    inputs.push_back(std::move(solution));
  }
  // A reference into the vector, taken only after the last push_back; a later one could reallocate
  // the elements and leave it dangling.
  const std::string& document = inputs[0].text;

  // Refused before planning: nothing is written for an output that would
  // replace an input or another output.
  std::vector<OutputDocument> named;
  // The texts are left empty because nothing has been computed yet; these entries serve the check
  // alone and are not written.
  if (options.jsonPath) named.push_back({"--explain-json", *options.jsonPath, {}});
  if (options.svgPath) named.push_back({"--svg", *options.svgPath, {}});
  if (options.decisionsPath) named.push_back({"--decisions", *options.decisionsPath, {}});
  if (Error error = checkOutputs(named, inputs)) return fileError(*error);

  // The decisions are written where planning fails too: they show where it
  // stopped. Their run is the planning run: its plans are the planner's.
  std::vector<OutputDocument> decisions;
  std::optional<std::string> solutionText;
  if (options.decisionsPath) {
    DecisionsOutcome decided = decideDocument(
        document.c_str(), options.alternatives.value_or(std::numeric_limits<std::size_t>::max()),
        Deadline::never(), standardErrorLog());
    // Here there are no decisions to write. A Solution kind with a non-empty error is the other
    // case, handled below: planning stopped partway, the decisions up to that point are written,
    // and the status is still that of an error.
    if (decided.kind != OutcomeKind::Solution) return reportError(decided.error);
    decisions.push_back({"--decisions", *options.decisionsPath, std::move(decided.decisions)});
    if (!decided.error.empty()) {
      if (Error error = writeOutputs(std::move(decisions))) return fileError(*error);
      return reportError(decided.error);
    }
    // Kept so that the code below reuses this result instead of planning a second time.
    solutionText = std::move(decided.solution);
  }

  const bool explaining = options.explain || options.jsonPath || options.svgPath;
  if (!explaining) {
    if (!solutionText) solutionText = planned(document);
    // A solution document is a JSON object and starts with "{"; anything else, empty text
    // included, is taken as the planner's error text.
    if (solutionText->empty() || (*solutionText)[0] != '{') return reportError(*solutionText);
    // An unset path also differs from "-", so a plain run prints the solution. With "--decisions
    // -" the solution is left out and the decisions stand alone on standard output.
    if (options.decisionsPath != "-") decisions.push_back({"", "-", cat(*solutionText, "\n")});
    if (Error error = writeOutputs(std::move(decisions))) return fileError(*error);
    return ExitSolution;
  }

  // The plans come from the planner (or the decisions' run), or from the host's own solution.
  const char* const given = options.solutionPath ? inputs[1].text.c_str()
                            : solutionText       ? solutionText->c_str()
                                                 : nullptr;
  // The pointer in given stays valid through the call because inputs and solutionText live until
  // run returns. The last part of the instance's path, made printable, goes along as its name.
  ExplanationOutcome explained = explainDocuments(
      document.c_str(), given, printablePath(baseName(options.instancePath)), standardErrorLog());
  if (explained.kind != OutcomeKind::Solution) return reportError(explained.text);
  const PlanReport& report = explained.explanation.report;

  // The solution as it was planned or given, in the planner's compact form.
  VehicleRoutingProblemSolution solution;
  // Moves only the plans out of explained; report refers to the member beside them and is still
  // read below.
  solution.Plans = std::move(explained.explanation.plans);
  const std::string solutionLine = cat(serializeSolution(solution), "\n");
  std::vector<OutputDocument> outputs = outputDocuments(options, report, solutionLine);
  // Files first, then standard output.
  for (OutputDocument& output : decisions) {
    // At most one element is here. Decisions for standard output can be appended because
    // outputDocuments then left the solution line out; decisions for a file go to the front.
    if (output.path == "-") {
      outputs.push_back(std::move(output));
    } else {
      outputs.insert(outputs.begin(), std::move(output));
    }
  }
  // All documents go in one call, because writeOutputs can hold back its renames only for the
  // outputs it is given together.
  if (Error error = writeOutputs(std::move(outputs))) {
    return fileError(*error);
  }
  return ExitSolution;
}

}  // namespace

int main(int argc, char** argv) {
  // A command is recognised only as the first argument, so an instance file called "check" can be
  // named as "./check" or after "--". The shifted argv makes the command's own name its argv[0].
  if (argc > 1 && std::string_view(argv[1]) == "check") return runCheckCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "convert") return runConvertCommand(argc - 1, argv + 1);
  auto [options, usageError] = parseOptions(argc, argv);
  // Tested before help and version, so "--help --bogus" is a usage error. When both are given,
  // help wins over version, and neither reads a document.
  if (usageError) {
    std::cerr << "insertion-plan: " << *usageError << "\n" << Synopsis;
    return ExitUsage;
  }
  if (options.help) {
    std::cout << Synopsis << Description;
    return ExitSolution;
  }
  if (options.version) {
    std::cout << "insertion-plan " << INSERTION_HEURISTICS_VERSION_STRING << "\n";
    return ExitSolution;
  }
  return run(options);
}

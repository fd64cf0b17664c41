// insertion-plan [options] [FILE|-]: reads an instance document, plans it,
// prints the solution on standard output and the planner's log lines on
// standard error; on request explains the plans, or plans a host gave, as a
// table, as JSON and as a timeline picture.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "check_command.h"
#include "documents/explanation_json.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "documents/solution_reader.h"
#include "explain/explanation_table.h"
#include "explain/plan_explanation.h"
#include "explain/plan_report.h"
#include "explain/plan_timeline_svg.h"
#include "planner/model.h"

namespace {

constexpr int ExitSolution = 0;
constexpr int ExitErrorText = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "usage: insertion-plan [--explain] [--explain-json FILE] [--svg FILE]\n"
    "                      [--solution FILE] [FILE|-]\n"
    "\n"
    "Plans the instance document in FILE (standard input when FILE is - or\n"
    "absent) and prints the solution document on standard output. The\n"
    "planner's log lines go to standard error.\n"
    "\n"
    "  --explain            after the solution, print per courier a table of its\n"
    "                       stops: arrival, wait and service start as local clock\n"
    "                       times and as seconds from the courier's clock start,\n"
    "                       windows with their lateness and cost, load room, and\n"
    "                       each plan's score, then the sum of the scores\n"
    "  --explain-json FILE  write the same facts as a JSON document to FILE\n"
    "  --svg FILE           draw the plans as a timeline picture (SVG) in FILE\n"
    "  --solution FILE      explain the plans of the solution document in FILE\n"
    "                       against the instance instead of planning it; without\n"
    "                       another option it implies --explain\n"
    "  -h, --help           show this text\n"
    "\n"
    "An output FILE of - is standard output. The scores are the planner's own:\n"
    "a plan that breaks its courier's capacity scores 2147483647, and the\n"
    "explanation shows the stop where the room runs out.\n"
    "\n"
    "exit status: 0 solution, 1 the planner's or decoder's error text (printed\n"
    "on standard error), 2 usage or file error\n";

struct Options {
  std::string instancePath = "-";
  bool explain = false;
  std::optional<std::string> jsonPath;
  std::optional<std::string> svgPath;
  std::optional<std::string> solutionPath;
  bool help = false;
};

// The options, or the reason for a usage error.
[[nodiscard]] Result<Options> parseOptions(int argc, char** argv) {
  Options options;
  bool havePath = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    auto value = [&](std::optional<std::string>& target) -> Error {
      if (i + 1 >= argc) return cat("option ", argument, " needs a FILE");
      target = argv[++i];
      return {};
    };
    Error error;
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--explain") {
      options.explain = true;
    } else if (argument == "--explain-json") {
      error = value(options.jsonPath);
    } else if (argument == "--svg") {
      error = value(options.svgPath);
    } else if (argument == "--solution") {
      error = value(options.solutionPath);
    } else if (argument.size() > 1 && argument[0] == '-') {
      error = cat("unknown option ", argument);
    } else if (havePath) {
      error = "more than one instance FILE";
    } else {
      options.instancePath = argument;
      havePath = true;
    }
    if (error) return failure<Options>(std::move(*error));
  }
  if (options.solutionPath && *options.solutionPath == "-" && options.instancePath == "-") {
    return failure<Options>("the instance and the solution cannot both come from standard input");
  }
  if (options.solutionPath && !options.jsonPath && !options.svgPath) options.explain = true;
  return {std::move(options), {}};
}

std::optional<std::string> readDocument(const std::string& path) {
  std::ostringstream contents;
  if (path == "-") {
    contents << std::cin.rdbuf();
    if (std::cin.bad()) return std::nullopt;
    return contents.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  contents << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return contents.str();
}

bool writeDocument(const std::string& path, const std::string& text) {
  if (path == "-") {
    std::cout << text;
    std::cout.flush();
    return static_cast<bool>(std::cout);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

// The result text of planning: the solution document or an error text. The
// log lines go to standard error, so that standard output carries the
// solution alone. The document is read up to its first NUL, as the library reads it.
std::string planned(const std::string& document) {
  return planDocument(document.c_str(), standardErrorLog());
}

std::string baseName(const std::string& path) {
  if (path == "-") return "standard input";
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int reportError(const std::string& text) {
  std::cerr << text << "\n";
  return ExitErrorText;
}

int cannotRead(const std::string& path) {
  std::cerr << "insertion-plan: cannot read " << path << ": " << std::strerror(errno) << "\n";
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "check") return runCheckCommand(argc - 1, argv + 1);
  auto [options, usageError] = parseOptions(argc, argv);
  if (usageError) {
    std::cerr << "insertion-plan: " << *usageError << "\n" << Usage;
    return ExitUsage;
  }
  if (options.help) {
    std::cout << Usage;
    return ExitSolution;
  }

  auto document = readDocument(options.instancePath);
  if (!document) return cannotRead(options.instancePath);

  // The plans come from the planner, or from the host's own solution.
  std::string solutionText;
  if (options.solutionPath) {
    auto solution = readDocument(*options.solutionPath);
    if (!solution) return cannotRead(*options.solutionPath);
    solutionText = std::move(*solution);
  } else {
    solutionText = planned(*document);
    if (solutionText.empty() || solutionText[0] != '{') return reportError(solutionText);
  }
  const bool explaining = options.explain || options.jsonPath || options.svgPath;
  if (!explaining) {
    std::cout << solutionText << "\n";
    return ExitSolution;
  }

  auto [plans, solutionError] = decodeSolutionPlans(solutionText.c_str());
  if (solutionError) return reportError(cat("solution document: ", *solutionError));
  auto [instance, instanceError] = deserializeInstance(document->c_str());
  if (instanceError) return reportError(*instanceError);
  const std::int64_t couriers = instance.NumPlansToCreate;
  if (couriers < 0 || plans.size() != static_cast<std::uint64_t>(couriers)) {
    return reportError(cat("solution document holds ",
                           counted(static_cast<std::int64_t>(plans.size()), "plan", "plans"), " for ",
                           counted(couriers, "courier", "couriers")));
  }

  PlanReport report;
  report.title = wellFormedUtf8(baseName(options.instancePath));
  const VRP vrp = createVRP(std::move(instance));
  report.instance = &vrp.instance;
  auto [explanations, explainError] = explainPlans(vrp, plans);
  if (explainError) return reportError(*explainError);
  report.plans = std::move(explanations);

  // Files first, so that a file that cannot be written leaves standard
  // output empty; outputs to standard output follow the solution and table.
  const std::pair<const std::optional<std::string>&, std::string (*)(const PlanReport&)> outputs[] = {
      {options.jsonPath, explanationJson}, {options.svgPath, timelineSvg}};
  for (const bool toStandardOutput : {false, true}) {
    if (toStandardOutput) {
      // The solution as it was planned or given, in the planner's compact form.
      VehicleRoutingProblemSolution solution;
      solution.Plans = std::move(plans);
      std::cout << serializeSolution(solution) << "\n";
      if (options.explain) std::cout << "\n" << explanationTable(report);
    }
    for (const auto& [path, render] : outputs) {
      if (!path || (*path == "-") != toStandardOutput) continue;
      if (!writeDocument(*path, render(report))) {
        std::cerr << "insertion-plan: cannot write " << *path << ": " << std::strerror(errno) << "\n";
        return ExitUsage;
      }
    }
  }
  return ExitSolution;
}

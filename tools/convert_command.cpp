/*
 * Turns a Li & Lim file into an instance document in a fixed order: parse the options, read the
 * input, check the output path, read the format, encode, write. Each step hands back a value with
 * an Error, and the first error ends the run with a message on standard error. Because writing
 * comes last, a bad input leaves an existing output file untouched. Only an input that fails to
 * parse gives status 1; the other failures give 2.
 */
#include "convert_command.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "document_files.h"
#include "documents/instance_encoder.h"
#include "documents/li_lim_reader.h"

namespace {

// ExitUsage also stands for an encoding failure and for running out of memory.
constexpr int ExitWritten = 0;
constexpr int ExitBadFile = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "usage: insertion-plan convert li-lim [--epoch S] [--couriers N] [--no-capacities]\n"
    "                                     [--in-progress] [-o OUT] [--] FILE|-\n"
    "\n"
    "Converts a Li & Lim pickup-and-delivery file (a header line \"vehicles\n"
    "capacity speed\", then \"id x y demand ready due service pickup delivery\"\n"
    "per node, node 0 the depot) into an instance document: every courier\n"
    "starts at the depot, the durations are the Euclidean distances, one hard\n"
    "window of weight 1 per node, the capacities and demands of the file.\n"
    "\n"
    "  -o, --output OUT  write the document to OUT (default: standard output)\n"
    "  --epoch S         Unix time of the file's time 0 (default 1767225600,\n"
    "                    2026-01-01T00:00:00Z)\n"
    "  --couriers N      couriers to plan (default: the file's vehicle count)\n"
    "  --no-capacities   leave out capacities, start loads and demands\n"
    "  --in-progress     some couriers already on their way: the first fifth\n"
    "                    (at least one) each carry two parcels and hold one more\n"
    "                    delivery in a previous plan, those ready first\n"
    "  -h, --help        show this text\n"
    "\n"
    "exit status: 0 written, 1 the file is not of that format (the line and\n"
    "what is wrong there on standard error), 2 usage or file error\n";

// The input path has no default, unlike the output path: parseOptions insists on a FILE unless
// help is asked for. The reading part is passed unchanged to readLiLim.
struct Options {
  std::string inputPath;
  std::string outputPath = "-";
  LiLimOptions reading;
  bool help = false;
};

// The whole text must be one decimal integer. For "12x" from_chars succeeds but stops at the x, so
// the end test refuses it; a value beyond 64 bits gives an error code, and so does a leading space
// or plus sign. After a refusal value may already be changed (12 here), so callers must not use
// it.
Error integerOption(std::string_view option, std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return cat("option ", option, " needs an integer, not \"", text, "\"");
  }
  return {};
}

// argv[1] has to be the format, or a help option in its place; options and FILE may then come in
// any order.
[[nodiscard]] Result<Options> parseOptions(int argc, char** argv) {
  Options options;
  if (argc < 2) return failure<Options>("convert needs a format: li-lim");
  const std::string_view format = argv[1];
  if (format == "--help" || format == "-h") {
    options.help = true;
    return {std::move(options), {}};
  }
  if (format != "li-lim")
    return failure<Options>(cat("unknown format ", format, "; the one known is li-lim"));
  bool havePath = false;
  bool optionsEnded = false;
  std::vector<std::string_view> seen;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A lone "-" is a FILE, not an option. After "--" nothing is an option any more, so a file
    // named "-x" can be given.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (isOption && argument != "--") {
      // Only options are remembered, not their values, because value() moves i past those.
      // "--epoch 5 --couriers 5" is therefore no repetition.
      for (const std::string_view earlier : seen) {
        if (earlier == argument) return failure<Options>(cat("option ", argument, " given twice"));
      }
      seen.push_back(argument);
    }
    // Captures i by reference, so taking a value also keeps the loop from seeing it as an
    // argument. A leading dash is accepted, which is what lets "--epoch -5" work.
    auto value = [&]() -> Result<std::string_view> {
      if (i + 1 >= argc) return failure<std::string_view>(cat("option ", argument, " needs a value"));
      return {argv[++i], {}};
    };
    // The branches below only set this; the one test after the chain turns it into the result.
    // That is why a branch may store a value even when it failed.
    Error error;
    if (!isOption) {
      if (havePath) return failure<Options>("more than one FILE");
      options.inputPath = argument;
      havePath = true;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "-o" || argument == "--output") {
      auto [path, missing] = value();
      error = missing;
      options.outputPath = path;
    } else if (argument == "--epoch") {
      auto [text, missing] = value();
      error = missing ? missing : integerOption(argument, text, options.reading.epoch);
    } else if (argument == "--couriers") {
      auto [text, missing] = value();
      std::int64_t couriers = 0;
      error = missing ? missing : integerOption(argument, text, couriers);
      // integerOption accepts a sign, so "-3" parses and has to be refused here, while 0 passes.
      if (!error && couriers < 0) error = cat("option --couriers needs 0 or more, not ", text);
      options.reading.couriers = couriers;
    } else if (argument == "--no-capacities") {
      options.reading.capacities = false;
    } else if (argument == "--in-progress") {
      options.reading.inProgress = true;
    } else {
      error = cat("unknown option ", argument);
    }
    if (error) return failure<Options>(std::move(*error));
  }
  // Help excuses a missing FILE, so "convert li-lim --help" shows the text instead of an error.
  if (!havePath && !options.help)
    return failure<Options>("convert li-lim needs a FILE (- for standard input)");
  return {std::move(options), {}};
}

// Expects parsed options with an input path and returns the exit status. An allocation failure is
// left to the caller to catch.
int convert(const Options& options) {
  auto fileError = [](const std::string& text) {
    std::cerr << "insertion-plan convert: " << text << "\n";
    return ExitUsage;
  };
  auto [input, readError] = readDocument("the Li & Lim file", options.inputPath);
  if (readError) return fileError(*readError);
  // The text stays empty until the document is encoded; the check that follows looks only at the
  // path.
  std::vector<OutputDocument> outputs{{"-o", options.outputPath, {}}};
  // Refuses an output that is the input file itself, compared by device and inode, so a link or
  // another spelling of the path is recognised too. Doing this first saves a conversion that could
  // not be stored.
  if (Error error = checkOutputs(outputs, {input})) return fileError(*error);

  auto [instance, formatError] = readLiLim(input.text, options.reading);
  if (formatError) {
    // Unlike the other messages this one names the input file, and its status lets a script tell a
    // malformed file from an unreadable one.
    std::cerr << "insertion-plan convert: " << printablePath(options.inputPath) << ": " << *formatError
              << "\n";
    return ExitBadFile;
  }
  auto [document, encodeError] = encodeInstanceDocument(instance);
  if (encodeError) return fileError(*encodeError);
  outputs[0].text = std::move(document);
  // A regular output file is written under a temporary name and then renamed, so a failed write
  // leaves the previous content in place.
  if (Error error = writeOutputs(outputs)) return fileError(*error);
  return ExitWritten;
}

}  // namespace

int runConvertCommand(int argc, char** argv) {
  auto [options, usageError] = parseOptions(argc, argv);
  if (usageError) {
    std::cerr << "insertion-plan convert: " << *usageError << "\n" << Usage;
    return ExitUsage;
  }
  // Tested after the usage error, so help is shown only when the rest of the command line is
  // valid.
  if (options.help) {
    std::cout << Usage;
    return ExitWritten;
  }
  // The reader's and the writer's allocations are the only throws.
  try {
    return convert(options);
  } catch (const std::bad_alloc&) {
    std::cerr << "insertion-plan convert: out of memory\n";
    return ExitUsage;
  }
}

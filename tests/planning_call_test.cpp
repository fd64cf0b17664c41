#include "boundary/planning_call.h"

#include <gtest/gtest.h>
#include <insertion_heuristics.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/log_line.h"
#include "standard_output_capture.h"

namespace {

std::string readExample(const std::string& name) {
  std::ifstream file(std::string(INSERTION_HEURISTICS_SOURCE_DIR) + "/examples/" + name);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The lines a call hands its sink, in order.
struct RecordedLog {
  std::vector<std::string> lines;

  LogSink sink() {
    return LogSink(
        [](void* context, std::string_view line) {
          static_cast<RecordedLog*>(context)->lines.emplace_back(line);
        },
        this);
  }
};

bool isFinishedLine(const std::string& line) {
  const std::string_view prefix = "insertion finished in ";
  if (line.rfind(prefix, 0) != 0) return false;
  const std::string seconds = line.substr(prefix.size());
  double value = -1;
  const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  return ec == std::errc{} && end == seconds.data() + seconds.size() && value >= 0 &&
         formatSeconds(value) == seconds;
}

std::string throughEntryPoint(const char* document) {
  StandardOutputCapture quiet;
  char* result = GOInsertionHeuristics(const_cast<char*>(document));
  std::string text = result;
  std::free(result);
  return text;
}

struct CallCase {
  const char* name;
  const char* document;  // nullptr: a null pointer
  const char* result;
  bool logs;
};

TEST(PlanDocument, GivesTheEntryPointsResultAndLogsThroughTheSinkAlone) {
  const std::string worked = readExample("worked_example.json");
  const std::string nulInside = std::string(R"({"num_plans_to_create": 1})") + '\0' + "{";
  const CallCase cases[] = {
      {"null pointer", nullptr, "unexpected end of JSON input", false},
      {"malformed", "{\"starts\": [1,}", "invalid character '}' looking for beginning of value", false},
      {"type mismatch", R"({"num_plans_to_create": 2.0})",
       "cannot decode number 2.0 into VehicleRoutingProblemInstance.num_plans_to_create of type int64",
       false},
      {"read up to the first NUL", nulInside.c_str(), R"({"plans":[null],"etas":[],"etds":[]})", true},
      {"no assignment", R"({"deliveries_not_started": [[1, 2]]})", "NO ASSIGNMENT FOUND (not started)", true},
      {"limit text", R"({"num_plans_to_create": -1})", "num_plans_to_create -1 is negative", true},
      {"worked example", worked.c_str(), R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})", true},
  };
  for (const auto& call : cases) {
    SCOPED_TRACE(call.name);
    RecordedLog log;
    StandardOutputCapture standardOutput;
    const std::string result = planDocument(call.document, log.sink());
    standardOutput.restore();
    EXPECT_EQ(result, call.result);
    EXPECT_EQ(result, throughEntryPoint(call.document));
    EXPECT_EQ(standardOutput.text(), "");
    if (call.logs) {
      ASSERT_EQ(log.lines.size(), 2u);
      EXPECT_EQ(log.lines[0], "insertion started");
      EXPECT_TRUE(isFinishedLine(log.lines[1])) << log.lines[1];
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

struct SinkCase {
  const char* name;
  LogSink (*sink)();
  int fd;  // where its lines land; -1: nowhere
};

TEST(LogSinks, WriteWholeLinesToTheirDescriptor) {
  const std::string worked = readExample("worked_example.json");
  const SinkCase cases[] = {
      {"standard output", standardOutputLog, 1},
      {"standard error", standardErrorLog, 2},
      {"none", noLog, -1},
  };
  for (const auto& [name, sink, fd] : cases) {
    SCOPED_TRACE(name);
    StandardOutputCapture standardOutput(1);
    StandardOutputCapture standardError(2);
    const std::string result = planDocument(worked.c_str(), sink());
    standardError.restore();
    standardOutput.restore();
    EXPECT_EQ(result, R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})");
    const std::string logged = fd == 1 ? standardOutput.text() : standardError.text();
    const std::string other = fd == 1 ? standardError.text() : standardOutput.text();
    EXPECT_EQ(other, "");
    if (fd < 0) {
      EXPECT_EQ(logged, "");
      continue;
    }
    std::istringstream lines(logged);
    std::string started;
    std::string finished;
    std::string rest;
    ASSERT_TRUE(std::getline(lines, started));
    ASSERT_TRUE(std::getline(lines, finished));
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(started, "insertion started");
    EXPECT_TRUE(isFinishedLine(finished)) << finished;
    EXPECT_EQ(logged.back(), '\n');
  }
}

}  // namespace

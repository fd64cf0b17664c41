/*
 * Calls GOInsertionHeuristics through its C signature and checks both the text it returns and the
 * log lines it writes. Results pass through plan(), which copies and frees them, while
 * StandardOutputCapture collects what reaches a descriptor until restore(). Captures are restored
 * before the expectations run, so gtest's own messages stay out of the collected text. Descriptors
 * 1 and 2, the environment variable and the SIGPIPE disposition belong to the whole process, so
 * the tests that change them save the earlier state and put it back in their last lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <insertion_heuristics.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "boundary/log_line.h"
#include "log_lines.h"
#include "standard_output_capture.h"
#include "test_files.h"

namespace {

const std::string WorkedSolution = R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})";

// One call; the result block is freed here, as a host would.
std::string plan(const char* input) {
  char* result = GOInsertionHeuristics(const_cast<char*>(input));
  // The copy has to be made before free() releases the block, and it needs a non-null,
  // NUL-terminated result.
  std::string text = result;
  std::free(result);
  return text;
}

struct CallCase {
  const char* name;
  const char* input;  // nullptr: a null pointer
  // Empty means the exact text is not pinned: the malformed case then only has to return something
  // that does not start with '{'.
  std::string result;
  // True once the document decodes, even if planning then fails: both NO ASSIGNMENT FOUND cases
  // still write two lines.
  bool logs;
};

TEST(GOInsertionHeuristics, AnswersEachKindOfCallWithItsResultAndLogLines) {
  const std::string worked = readExample("worked_example.json");
  const CallCase cases[] = {
      {"null pointer", nullptr, "unexpected end of JSON input", false},
      {"empty text", "", "unexpected end of JSON input", false},
      {"malformed", "{\"starts\": [1,}", "", false},
      {"empty object", "{}", R"({"plans":[],"etas":[],"etds":[]})", true},
      {"null document", "null", R"({"plans":[],"etas":[],"etds":[]})", true},
      {"courier without plan", R"({"num_plans_to_create": 1, "deliveries_in_progress": [[0, 7]]})",
       "NO ASSIGNMENT FOUND (in progress)", true},
      {"no courier for a new delivery", R"({"deliveries_not_started": [[1, 2]]})",
       "NO ASSIGNMENT FOUND (not started)", true},
      {"worked example", worked.c_str(), WorkedSolution, true},
  };
  for (const auto& call : cases) {
    SCOPED_TRACE(call.name);
    StandardOutputCapture capture;
    const std::string result = plan(call.input);
    capture.restore();
    if (!call.result.empty()) {
      EXPECT_EQ(result, call.result);
    }
    // Solutions start with '{' and error texts do not. The emptiness test comes first because
    // front() on an empty string is undefined.
    EXPECT_EQ(result.front() == '{', !call.result.empty() && call.result.front() == '{');
    const auto lines = linesOf(capture.text());
    if (call.logs) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], "insertion started");
      EXPECT_TRUE(isWholeLogLine(lines[1])) << lines[1];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(GOInsertionHeuristics, GivesEqualResultsFromManyThreadsAndLogsWholeLines) {
  const std::string worked = readExample("worked_example.json");
  constexpr int Threads = 16;
  constexpr int CallsPerThread = 50;
  // Sized before any thread starts, so each thread appends only to its own element and needs no
  // lock.
  std::vector<std::vector<std::string>> results(Threads);
  {
    StandardOutputCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        for (int n = 0; n < CallsPerThread; ++n) results[t].push_back(plan(worked.c_str()));
      });
    // Joining before restore() keeps every line inside the capture: 2 x 16 x 50 = 1,600 lines are
    // expected.
    for (auto& thread : threads) thread.join();
    capture.restore();
    const auto lines = linesOf(capture.text());
    EXPECT_EQ(lines.size(), 2u * Threads * CallsPerThread);
    for (const auto& line : lines) ASSERT_TRUE(isWholeLogLine(line)) << line;
  }
  for (const auto& perThread : results)
    for (const auto& result : perThread) ASSERT_EQ(result, WorkedSolution);
}

// INSERTION_HEURISTICS_LOG, read at each call: the same two lines on fd 1,
// on fd 2 or nowhere; a value it does not know keeps fd 1.
TEST(GOInsertionHeuristics, SendsItsLogLinesWhereTheEnvironmentSays) {
  const std::string worked = readExample("worked_example.json");
  struct LogCase {
    const char* setting;  // nullptr: unset
    int fd;               // 0: no line anywhere
  };
  // "STDERR" shows that the match is case-sensitive. The closing "stderr" follows cases that
  // logged to fd 1, so a setting remembered from an earlier call would fail there.
  const LogCase cases[] = {{nullptr, 1}, {"stdout", 1}, {"stderr", 2}, {"off", 0},
                           {"", 1},      {"STDERR", 1}, {"syslog", 1}, {"stderr", 2}};
  const char* previous = std::getenv("INSERTION_HEURISTICS_LOG");
  // Copied because the setenv and unsetenv calls below may invalidate the text getenv points to;
  // afterwards the pointer serves only as a null check.
  const std::string saved = previous != nullptr ? previous : "";
  for (const LogCase& call : cases) {
    SCOPED_TRACE(call.setting != nullptr ? call.setting : "(unset)");
    if (call.setting != nullptr) {
      ::setenv("INSERTION_HEURISTICS_LOG", call.setting, 1);
    } else {
      ::unsetenv("INSERTION_HEURISTICS_LOG");
    }
    StandardOutputCapture standardOutput(1);
    StandardOutputCapture standardError(2);
    const std::string result = plan(worked.c_str());
    // A document that fails to decode logs nothing, so the two lines counted below come from the
    // first call alone.
    const std::string undecodable = plan("{");
    standardError.restore();
    standardOutput.restore();
    EXPECT_EQ(result, WorkedSolution);
    EXPECT_EQ(undecodable, "unexpected end of JSON input");
    const auto onOne = linesOf(standardOutput.text());
    const auto onTwo = linesOf(standardError.text());
    const auto& logged = call.fd == 2 ? onTwo : onOne;
    // Checks the descriptor that must stay silent. For "off" (fd 0) this looks at fd 1, and the
    // branch below covers fd 2.
    EXPECT_EQ(call.fd == 1 ? onTwo.size() : onOne.size(), 0u);
    if (call.fd == 0) {
      EXPECT_TRUE(onTwo.empty());
      continue;
    }
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "insertion started");
    EXPECT_TRUE(isWholeLogLine(logged[1])) << logged[1];
  }
  if (previous != nullptr) {
    ::setenv("INSERTION_HEURISTICS_LOG", saved.c_str(), 1);
  } else {
    ::unsetenv("INSERTION_HEURISTICS_LOG");
  }
}

// A failed log write changes nothing: a closed descriptor, a full device,
// a pipe whose reader is gone (with SIGPIPE at its default, which would kill).
TEST(GOInsertionHeuristics, IgnoresStandardOutputThatCannotBeWritten) {
  const std::string worked = readExample("worked_example.json");
  const auto previousHandler = ::signal(SIGPIPE, SIG_DFL);
  // Flushes buffered test output to the real standard output before fd 1 is replaced.
  std::fflush(stdout);
  const int saved = ::dup(1);

  ::close(1);
  EXPECT_EQ(plan(worked.c_str()), WorkedSolution);

  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    ::dup2(full, 1);
    ::close(full);
    EXPECT_EQ(plan(worked.c_str()), WorkedSolution);
  }

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  EXPECT_EQ(plan(worked.c_str()), WorkedSolution);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that was blocked during the write but never consumed would not kill the process; it
  // would stay pending and show up here.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

  ::dup2(saved, 1);
  ::close(saved);
  ::signal(SIGPIPE, previousHandler);
}

}  // namespace

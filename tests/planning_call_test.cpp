/*
 * Drives the planning calls from document to answer and checks that their forms agree: the C entry
 * point, planDocument, and planDocumentOutcome on C text and on plain bytes. A document is decoded
 * first, and a decoding failure ends the call without log lines. Once decoded, it gives two lines,
 * "insertion started" and a finished line, even when planning fails or a deadline stops it. The
 * remaining cases cover the mapping of failure kinds, deadlines by clock and by flag, and where
 * log sinks write. Captured descriptors are restored before their text is compared.
 */
#include "boundary/planning_call.h"

#include <gtest/gtest.h>
#include <insertion_heuristics.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "exact_bytes.h"
#include "log_lines.h"
#include "standard_output_capture.h"
#include "test_files.h"

namespace {

// The result is copied into a string before it is freed, since the caller owns the buffer and
// releases it with free. The capture keeps the call's output out of the test's own, and the
// const_cast serves a C signature that takes char*.
std::string throughEntryPoint(const char* document) {
  StandardOutputCapture quiet;
  char* result = GOInsertionHeuristics(const_cast<char*>(document));
  std::string text = result;
  std::free(result);
  return text;
}

// One document with its expected answer. The result holds either the solution or the error text,
// so kind and failure are needed to tell the two apart.
struct CallCase {
  const char* name;
  const char* document;  // nullptr: a null pointer
  const char* result;
  // True once the document decodes, even if planning then fails, as "no assignment" and "limit
  // text" show.
  bool logs;
  OutcomeKind kind;
  std::optional<FailureKind> failure;  // the fine kind beside it; none for a solution
};

TEST(PlanDocument, GivesTheEntryPointsResultAndLogsThroughTheSinkAlone) {
  const std::string worked = readExample("worked_example.json");
  // Adding '\0' as a character puts a real NUL into the string. Read as C text the document ends
  // there, and the "{" behind it would make it malformed if it were read.
  const std::string nulInside = std::string(R"({"num_plans_to_create": 1})") + '\0' + "{";
  const CallCase cases[] = {
      {"null pointer", nullptr, "unexpected end of JSON input", false, OutcomeKind::DocumentError,
       FailureKind::Document},
      {"malformed", "{\"starts\": [1,}", "invalid character '}' looking for beginning of value", false,
       OutcomeKind::DocumentError, FailureKind::Document},
      {"type mismatch", R"({"num_plans_to_create": 2.0})",
       "cannot decode number 2.0 into VehicleRoutingProblemInstance.num_plans_to_create of type int64", false,
       OutcomeKind::DocumentError, FailureKind::Document},
      {"read up to the first NUL", nulInside.c_str(), R"({"plans":[null],"etas":[],"etds":[]})", true,
       OutcomeKind::Solution, std::nullopt},
      {"no assignment", R"({"deliveries_not_started": [[1, 2]]})", "NO ASSIGNMENT FOUND (not started)", true,
       OutcomeKind::PlanningError, FailureKind::NoAssignment},
      {"limit text", R"({"num_plans_to_create": -1})", "num_plans_to_create -1 is negative", true,
       OutcomeKind::PlanningError, FailureKind::Limit},
      {"worked example", worked.c_str(), R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})", true,
       OutcomeKind::Solution, std::nullopt},
  };
  for (const auto& call : cases) {
    SCOPED_TRACE(call.name);
    RecordedLog log;
    StandardOutputCapture standardOutput;
    // The sink records the lines while descriptor 1 is captured, so a line written to standard
    // output by mistake would show up in the capture.
    const std::string result = planDocument(call.document, log.sink());
    standardOutput.restore();
    EXPECT_EQ(result, call.result);
    EXPECT_EQ(result, throughEntryPoint(call.document));
    EXPECT_EQ(standardOutput.text(), "");
    // A fresh log for the second call, so that the two line counts can be compared directly.
    RecordedLog again;
    const PlanOutcome outcome = planDocumentOutcome(call.document, again.sink());
    EXPECT_EQ(outcome.text, result);
    EXPECT_EQ(outcome.kind, call.kind);
    EXPECT_EQ(outcome.failure, call.failure);
    EXPECT_EQ(again.lines.size(), log.lines.size());
    if (call.logs) {
      // Has to be an ASSERT, because the lines below index into the vector. The finished line is
      // matched by its shape, not by a fixed text.
      ASSERT_EQ(log.lines.size(), 2u);
      EXPECT_EQ(log.lines[0], "insertion started");
      EXPECT_TRUE(isFinishedLine(log.lines[1])) << log.lines[1];
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// A document given by its bytes (no NUL after them) answers what the C text
// of those bytes answers, in every call that takes bytes: the text, its
// kind, the log lines, the deadline.
TEST(PlanDocument, EveryCallAnswersADocumentsBytesAsItsCText) {
  const std::string worked = readExample("worked_example.json");
  // Covers an empty document, malformed ones, a type mismatch, a NUL in the middle, a planning
  // failure, the worked example, the same cut two bytes short, and trailing white space. With the
  // NUL, the bytes go on after it but must still be answered as if they ended there.
  const std::string texts[] = {
      "",
      "{\"starts\": [1,}",
      R"({"num_plans_to_create": 2.0})",
      std::string(R"({"num_plans_to_create": 1})") + '\0' + "{",
      R"({"deliveries_not_started": [[1, 2]]})",
      worked,
      worked.substr(0, worked.size() - 2),
      worked + " \n",
  };
  // The second plan visits 1, 2, 3, 4, whereas the planner itself answers 1, 3, 2, 4. An
  // explanation that ignored the given solution would therefore work on a different plan.
  const char* const solution = R"({"plans":[[0],[1,2,3,4]],"etas":[],"etds":[]})";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    // Without a NUL behind the bytes, a call that looked for one would read past the end.
    const ExactBytes bytes(text);
    RecordedLog fromText;
    RecordedLog fromBytes;
    const PlanOutcome expected = planDocumentOutcome(text.c_str(), fromText.sink());
    const PlanOutcome outcome = planDocumentOutcome(bytes.view(), fromBytes.sink());
    EXPECT_EQ(outcome.text, expected.text);
    EXPECT_EQ(outcome.kind, expected.kind);
    EXPECT_EQ(outcome.failure, expected.failure);
    ASSERT_EQ(fromBytes.lines.size(), fromText.lines.size());
    if (!fromBytes.lines.empty()) {
      EXPECT_EQ(fromBytes.lines[0], "insertion started");
    }
    // Compares text, kind and failure together, so two calls that fail with equal texts but
    // different kinds do not count as the same.
    const auto same = [](const PlanOutcome& a, const PlanOutcome& b) {
      return a.kind == b.kind && a.text == b.text && a.failure == b.failure;
    };
    EXPECT_TRUE(same(explainDocumentOutcome(bytes.view(), nullptr, "t", noLog()),
                     explainDocumentOutcome(text.c_str(), nullptr, "t", noLog())));
    EXPECT_TRUE(same(explainDocumentOutcome(bytes.view(), solution, "t", noLog()),
                     explainDocumentOutcome(text.c_str(), solution, "t", noLog())));
    EXPECT_TRUE(same(timelineSvgOutcome(bytes.view(), nullptr, "t", noLog()),
                     timelineSvgOutcome(text.c_str(), nullptr, "t", noLog())));
    EXPECT_TRUE(same(decisionsDocumentOutcome(bytes.view(), 2), decisionsDocumentOutcome(text.c_str(), 2)));
  }
  const ExactBytes bytes(worked);
  // An empty duration is zero, so this deadline has passed by the time planning begins.
  const PlanOutcome stopped = planDocumentOutcome(bytes.view(), noLog(), Deadline::after({}));
  EXPECT_EQ(stopped.kind, OutcomeKind::DeadlinePassed);
  EXPECT_EQ(stopped.text, DeadlinePassedText);
  EXPECT_EQ(decisionsDocumentOutcome(bytes.view(), 2, Deadline::after({})).kind, OutcomeKind::DeadlinePassed);
}

// Each kind of failure reaches the front ends as the coarse kind they switch
// on, with its text unchanged; a document's failure alone logs nothing.
TEST(PlanDocument, AnswersEachKindOfFailureWithItsOutcomeKind) {
  // Four failure kinds share PlanningError: limit, no assignment, out of memory and internal. The
  // failure field must therefore survive beside the kind, or they could be told apart by text
  // alone.
  const struct {
    FailureKind failure;
    OutcomeKind outcome;
  } cases[] = {
      {FailureKind::Document, OutcomeKind::DocumentError},
      {FailureKind::Limit, OutcomeKind::PlanningError},
      {FailureKind::NoAssignment, OutcomeKind::PlanningError},
      {FailureKind::Deadline, OutcomeKind::DeadlinePassed},
      {FailureKind::OutOfMemory, OutcomeKind::PlanningError},
      {FailureKind::Internal, OutcomeKind::PlanningError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    EXPECT_EQ(outcomeKindOf(c.failure), c.outcome);
    const PlanOutcome outcome = outcomeOf(Failure(c.failure, "some text"));
    EXPECT_EQ(outcome.kind, c.outcome);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.text, "some text");
  }
  // A limit whose text reads like the deadline's is still a limit: kinds never come from texts.
  const PlanOutcome limit = outcomeOf(Failure(FailureKind::Limit, std::string(DeadlinePassedText)));
  EXPECT_EQ(limit.kind, OutcomeKind::PlanningError);
  EXPECT_EQ(limit.failure, FailureKind::Limit);
}

// One node holding 200,000 windows, the drop of 2,000 parcels on one
// courier: valid input that would keep the planner for hours.
std::string hoursOfPlanning() {
  // The matrix has two nodes, and the 2,000 pairs all run from node 0 to node 1, so the work comes
  // from the number of deliveries and windows. Window starts cycle through 0 to 49 and ends
  // through 0 to 69, so an end may lie before its start: number 70 runs from 20 to 0.
  std::string document =
      R"({"num_plans_to_create":1,"starts":[0],"car_duration_matrix":[[0,5],[5,0]],"deliveries_in_progress":[)";
  for (int d = 0; d < 2000; ++d) document += d == 0 ? "[0,1]" : ",[0,1]";
  document += R"(],"node_time_windows":[)";
  for (int w = 0; w < 200000; ++w) {
    if (w > 0) document += ',';
    document += R"({"node":1,"from_time":)" + std::to_string(w % 50) + R"(,"to_time":)" +
                std::to_string(w % 70) + R"(,"weight":1})";
  }
  return document + "]}";
}

TEST(PlanDocument, StopsAtItsDeadlineWithItsOwnText) {
  const std::string worked = readExample("worked_example.json");
  const std::string long_ = hoursOfPlanning();
  RecordedLog log;
  // Passed before planning starts: the call still decodes and logs, then stops.
  const PlanOutcome passed = planDocumentOutcome(worked.c_str(), log.sink(), Deadline::after({}));
  EXPECT_EQ(passed.kind, OutcomeKind::DeadlinePassed);
  EXPECT_EQ(passed.text, DeadlinePassedText);
  EXPECT_EQ(log.lines.size(), 2u);
  // A document that does not decode is answered as such, deadline or not.
  EXPECT_EQ(planDocumentOutcome("{", log.sink(), Deadline::after({})).kind, OutcomeKind::DocumentError);
  // Far away: the ordinary answer.
  const PlanOutcome later =
      planDocumentOutcome(worked.c_str(), log.sink(), Deadline::after(std::chrono::hours(1)));
  EXPECT_EQ(later.kind, OutcomeKind::Solution);
  EXPECT_EQ(later.text, R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})");
  // Hours of work stop once the deadline has passed.
  const PlanOutcome stopped =
      planDocumentOutcome(long_.c_str(), log.sink(), Deadline::after(std::chrono::milliseconds(200)));
  EXPECT_EQ(stopped.kind, OutcomeKind::DeadlinePassed);
  EXPECT_EQ(stopped.failure, FailureKind::Deadline);
  EXPECT_EQ(stopped.text, DeadlinePassedText);
}

TEST(PlanDocument, StopsOnceAnotherThreadRaisesItsFlag) {
  const std::string worked = readExample("worked_example.json");
  const std::string long_ = hoursOfPlanning();
  RecordedLog log;
  // The deadlines below are given the address of this flag, so it is declared before them and
  // outlives them.
  std::atomic<bool> raised{false};
  // Down: the clock alone decides, and a far deadline gives the ordinary answer.
  const Deadline farOrRaised = Deadline::after(std::chrono::hours(1)).orWhenRaised(&raised);
  EXPECT_EQ(planDocumentOutcome(worked.c_str(), log.sink(), farOrRaised).kind, OutcomeKind::Solution);
  // A flag alone, with no clock time, still counts as a deadline that can pass.
  EXPECT_TRUE(Deadline::never().orWhenRaised(&raised).isSet());
  // Raised while hours of work go on: the call stops with the deadline's text.
  std::thread raiser([&raised] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Relaxed order is enough, since the flag publishes no other data and the planner merely has
    // to see it turn true.
    raised.store(true, std::memory_order_relaxed);
  });
  const PlanOutcome stopped =
      planDocumentOutcome(long_.c_str(), log.sink(), Deadline::never().orWhenRaised(&raised));
  // Destroying a thread that is still joinable would end the program. Joining also makes sure the
  // flag is up before the last call below, which relies on it.
  raiser.join();
  EXPECT_EQ(stopped.kind, OutcomeKind::DeadlinePassed);
  EXPECT_EQ(stopped.text, DeadlinePassedText);
  // Raised before the call: decoded and logged, then stopped, as a passed clock deadline.
  const std::size_t before = log.lines.size();
  EXPECT_EQ(planDocumentOutcome(worked.c_str(), log.sink(), Deadline::never().orWhenRaised(&raised)).kind,
            OutcomeKind::DeadlinePassed);
  EXPECT_EQ(log.lines.size(), before + 2);
}

// Pairs a sink factory with the descriptor its lines should reach. The factory is a plain function
// pointer, called anew for each case.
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
    // Both descriptors are captured for each sink, so a line sent to the wrong one is caught too.
    // They are restored in reverse order before their text is read.
    StandardOutputCapture standardOutput(1);
    StandardOutputCapture standardError(2);
    const std::string result = planDocument(worked.c_str(), sink());
    standardError.restore();
    standardOutput.restore();
    EXPECT_EQ(result, R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})");
    // With fd -1 neither stream is the expected one: logged takes standard error and other takes
    // standard output, and both must then be empty.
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
    // A third successful read would mean an extra line. getline also accepts a last line without
    // its newline, so the final check on '\n' is what shows that the second line is complete.
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(started, "insertion started");
    EXPECT_TRUE(isFinishedLine(finished)) << finished;
    EXPECT_EQ(logged.back(), '\n');
  }
}

TEST(LogSinks, CollectedLinesArriveInOrderWithoutTouchingTheDescriptors) {
  const std::string worked = readExample("worked_example.json");
  // The entry already in the vector shows that the sink appends and does not clear what the caller
  // holds.
  std::vector<std::string> lines{"kept"};
  StandardOutputCapture standardOutput(1);
  StandardOutputCapture standardError(2);
  EXPECT_EQ(planDocument(worked.c_str(), collectedLog(lines)),
            R"({"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]})");
  EXPECT_EQ(planDocument("{", collectedLog(lines)).front(),
            'u');  // no lines for a document that does not decode
  standardError.restore();
  standardOutput.restore();
  EXPECT_EQ(standardOutput.text(), "");
  EXPECT_EQ(standardError.text(), "");
  // One kept entry plus two lines from the worked example; the document "{" does not decode and
  // adds none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(lines[1], "insertion started");
  EXPECT_TRUE(isFinishedLine(lines[2])) << lines[2];
}

}  // namespace

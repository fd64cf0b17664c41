// Faults and load through the C entry point: many calls of mixed documents
// (solutions and every kind of error) hold no memory, threads get the
// single-threaded answers with whole log lines, a standard output that
// cannot be written changes no answer and kills no host, and documents of
// extreme size are answered. (When the result block cannot be allocated the
// process stops: tests/malloc_failure_host.c, run by ctest in the plain build.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <insertion_heuristics.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "standard_output_capture.h"
#include "test_files.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// 32 x 500 calls, in the sanitizer build too (about a second there on 15
// cores); INSERTION_HEURISTICS_CALLS_PER_THREAD scales it for a slow machine.
int callsPerThread() {
  if (const char* set = std::getenv("INSERTION_HEURISTICS_CALLS_PER_THREAD"))
    return std::max(1, std::atoi(set));
  return 500;
}

std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

enum class Kind { Solution, DecoderMessage, PlannerError };

struct Document {
  std::string name;
  std::string text;
  Kind kind = Kind::Solution;
  bool nullPointer = false;
};

// Solutions and every kind of error the call answers with.
std::vector<Document> mixedDocuments() {
  const std::string matrix =
      R"("car_duration_matrix": [[0, 10, 20, 30], [10, 0, 15, 25], [20, 15, 0, 12], [30, 25, 12, 0]])";
  auto with = [&](std::string_view members) { return join({"{", members, ", ", matrix, "}"}); };
  return {
      {"worked example", readExample("worked_example.json"), Kind::Solution},
      {"city morning", readExample("city_morning.json"), Kind::Solution},
      {"capacities", with(R"("num_plans_to_create": 2, "starts": [0, 1], "deliveries_not_started": [[2, 3]],
          "deliveries_in_progress": [[0, 3]], "courier_capacities": [1, 2], "start_utilizations": [1, 0],
          "node_demands": [0, 0, 1, -1], "pickup_nodes": [2], "drop_nodes": [3], "drop_service_time": 60)"),
       Kind::Solution},
      {"previous plans and windows",
       with(R"("num_plans_to_create": 2, "starts": [0, 1], "previous_plans": [[2], []],
          "deliveries_not_started": [[2, 3], [1, 3]], "start_time_windows": [{"node": 0, "to_time": 2147483647}],
          "node_time_windows": [{"node": 3, "is_hard": true, "from_time": 1700000000, "to_time": 1700000600, "weight": 3}])"),
       Kind::Solution},
      {"empty instance", "null", Kind::Solution},
      {"null pointer", "", Kind::DecoderMessage, true},
      {"empty text", "", Kind::DecoderMessage},
      {"malformed", R"({"starts": [1,})", Kind::DecoderMessage},
      {"deeply malformed", join({R"({"x": )", std::string(1000, '['), "}"}), Kind::DecoderMessage},
      {"type mismatch", R"({"num_plans_to_create": 2.0})", Kind::DecoderMessage},
      {"top-level mismatch", "[]", Kind::DecoderMessage},
      {"no plan for a delivery under way",
       R"({"num_plans_to_create": 1, "deliveries_in_progress": [[0, 7]]})", Kind::PlannerError},
      {"no plan for a new delivery", R"({"deliveries_not_started": [[1, 2]]})", Kind::PlannerError},
      {"null window", R"({"node_time_windows": [null]})", Kind::PlannerError},
      {"negative count", R"({"num_plans_to_create": -1})", Kind::PlannerError},
      {"count above the limit", R"({"num_plans_to_create": 1048577})", Kind::PlannerError},
      {"more starts than couriers", R"({"num_plans_to_create": 1, "starts": [0, 1]})", Kind::PlannerError},
      {"more previous plans than couriers", R"({"previous_plans": [[1]]})", Kind::PlannerError},
      {"courier outside the plans",
       with(R"("num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[1, 2]])"),
       Kind::PlannerError},
      {"short capacities", with(R"("num_plans_to_create": 2, "starts": [0, 1], "courier_capacities": [5],
          "start_utilizations": [0, 0], "node_demands": [0, 0])"),
       Kind::PlannerError},
      {"node outside the demands",
       with(R"("num_plans_to_create": 1, "starts": [0], "deliveries_in_progress": [[0, 3]],
          "courier_capacities": [5], "start_utilizations": [0], "node_demands": [0])"),
       Kind::PlannerError},
      {"node without a row",
       with(R"("num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[4, 1]])"),
       Kind::PlannerError},
      {"node beyond a row",
       with(R"("num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 9]])"),
       Kind::PlannerError},
  };
}

char* callWith(const Document& document) {
  return GOInsertionHeuristics(document.nullPointer ? nullptr : const_cast<char*>(document.text.c_str()));
}

std::string plan(const Document& document) {
  char* result = callWith(document);
  std::string text = result;
  std::free(result);
  return text;
}

// One of the two lines, unbroken: the finished line ends in one whole number.
bool isWholeLogLine(const std::string& line) {
  constexpr std::string_view finished = "insertion finished in ";
  if (line == "insertion started") return true;
  if (line.rfind(finished, 0) != 0 || line.size() == finished.size()) return false;
  const char* number = line.data() + finished.size();
  double seconds = -1;
  const auto [end, code] = std::from_chars(number, line.data() + line.size(), seconds);
  return code == std::errc{} && end == line.data() + line.size() && seconds >= 0 && *number != '-';
}

struct Reference {
  std::string result;
  std::size_t lines = 0;  // log lines the call writes: 0 or 2
};

// Each document's answer from one call at a time, on this thread.
std::vector<Reference> referencesOf(const std::vector<Document>& documents) {
  std::vector<Reference> references;
  for (const Document& document : documents) {
    StandardOutputCapture capture;
    Reference reference{plan(document), 0};
    capture.restore();
    reference.lines = linesOf(capture.text()).size();
    references.push_back(reference);
  }
  return references;
}

// Each document gives the kind of answer it stands for in the mix.
void expectEveryKind(const std::vector<Document>& documents, const std::vector<Reference>& references) {
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const Reference& reference = references[i];
    const Kind found = reference.result.front() == '{' ? Kind::Solution
                       : reference.lines == 0          ? Kind::DecoderMessage
                                                       : Kind::PlannerError;
    EXPECT_EQ(found, documents[i].kind) << documents[i].name << ": " << reference.result;
    EXPECT_EQ(reference.lines, documents[i].kind == Kind::DecoderMessage ? 0u : 2u) << documents[i].name;
  }
}

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(Faults, TenThousandMixedCallsHoldNoMemory) {
  const std::vector<Document> documents = mixedDocuments();
  const std::vector<Reference> references = referencesOf(documents);
  expectEveryKind(documents, references);
  constexpr int Calls = 10000;

  StandardOutputCapture capture;
  std::size_t expectedLines = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {  // warm-up: the allocator's own caches fill
    plan(documents[i]);
    expectedLines += references[i].lines;
  }
  const std::size_t before = heapInUse();
  std::size_t mismatches = 0;
  for (int call = 0; call < Calls; ++call) {
    const std::size_t which = static_cast<std::size_t>(call) % documents.size();
    char* result = callWith(documents[which]);
    mismatches += references[which].result != result;
    std::free(result);
    expectedLines += references[which].lines;
  }
  const std::size_t after = heapInUse();
  capture.restore();

  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(linesOf(capture.text()).size(), expectedLines);
  // The sanitizer's allocator keeps no such figures; LeakSanitizer checks
  // that build instead. A leak of even 4 bytes a call would show here, above
  // what the allocator's per-thread caches can hold.
  if (!Sanitized) {
    EXPECT_LE(after, before + 32 * 1024) << "before " << before << ", after " << after;
  }
}

TEST(Faults, ThirtyTwoThreadsGetTheSingleThreadedResultsWithWholeLines) {
  const std::vector<Document> documents = mixedDocuments();
  const std::vector<Reference> references = referencesOf(documents);
  constexpr int Threads = 32;
  const int calls = callsPerThread();

  std::vector<std::size_t> mismatches(Threads, 0);
  std::size_t expectedLines = 0;
  for (int t = 0; t < Threads; ++t)
    for (int n = 0; n < calls; ++n)
      expectedLines += references[static_cast<std::size_t>(t + n) % documents.size()].lines;

  StandardOutputCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < calls; ++n) {
        // Each thread walks the mix from its own place, so different documents run at once.
        const std::size_t which = static_cast<std::size_t>(t + n) % documents.size();
        if (plan(documents[which]) != references[which].result) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  capture.restore();

  for (int t = 0; t < Threads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0u) << "thread " << t;
  const std::string written = capture.text();
  EXPECT_EQ(written.empty() ? '\n' : written.back(), '\n');
  const auto lines = linesOf(written);
  EXPECT_EQ(lines.size(), expectedLines);
  const auto started = std::count(lines.begin(), lines.end(), "insertion started");
  EXPECT_EQ(static_cast<std::size_t>(started) * 2, expectedLines);
  for (const auto& line : lines) ASSERT_TRUE(isWholeLogLine(line)) << line;
}

// fd 1 as a host may leave it: closed, a full device, a pipe whose reader is gone.
enum class BrokenOutput { Closed, Full, ReaderGone };

void breakStandardOutput(BrokenOutput how) {
  if (how == BrokenOutput::Closed) {
    ::close(1);
  } else if (how == BrokenOutput::Full) {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, 1);
    ::close(full);
  } else {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
  }
}

// With SIGPIPE at its default a leaked signal would end this process.
TEST(Faults, OutputThatCannotBeWrittenChangesNoResultAndKillsNoHostFromManyThreads) {
  const std::vector<Document> documents = mixedDocuments();
  const std::vector<Reference> references = referencesOf(documents);
  constexpr int Threads = 8;
  constexpr int CallsPerThread = 60;
  const auto previousHandler = ::signal(SIGPIPE, SIG_DFL);
  std::fflush(stdout);
  const int saved = ::dup(1);

  const std::pair<BrokenOutput, const char*> outputs[] = {{BrokenOutput::Closed, "fd 1 closed"},
                                                          {BrokenOutput::Full, "/dev/full"},
                                                          {BrokenOutput::ReaderGone, "broken pipe"}};
  for (const auto& [how, name] : outputs) {
    SCOPED_TRACE(name);
    breakStandardOutput(how);
    std::vector<std::size_t> mismatches(Threads, 0);
    std::vector<int> pendingSigpipe(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < CallsPerThread; ++n) {
          const std::size_t which = static_cast<std::size_t>(t * 3 + n) % documents.size();
          if (plan(documents[which]) != references[which].result) ++mismatches[static_cast<std::size_t>(t)];
        }
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pendingSigpipe[static_cast<std::size_t>(t)] = sigismember(&pending, SIGPIPE);
      });
    }
    for (auto& thread : threads) thread.join();
    // Nothing took the closed descriptor's place meanwhile.
    const bool stillClosed = ::fcntl(1, F_GETFD) == -1;
    ::dup2(saved, 1);
    for (int t = 0; t < Threads; ++t) {
      EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0u) << "thread " << t;
      EXPECT_EQ(pendingSigpipe[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
    if (how == BrokenOutput::Closed) {
      EXPECT_TRUE(stillClosed);
    }
  }
  ::close(saved);
  ::signal(SIGPIPE, previousHandler);
}

struct SizeCase {
  const char* name;
  std::string document;
  std::string result;
};

std::string solutionOf(std::string_view plans) {
  return join({"{\"plans\":", plans, ",\"etas\":[],\"etds\":[]}"});
}

// The documents of bench/size_bench.cpp, which reports their peak memory.
std::vector<SizeCase> sizeCases() {
  constexpr std::size_t RowEntries = 10000000;
  std::string row;
  row.reserve(2 * RowEntries);
  for (std::size_t i = 0; i < RowEntries; ++i) row.append(i == 0 ? "0" : ",0");
  const std::string millionDigits(1000000, '1');
  const std::string millionDigitFraction = join({"1.", std::string(999998, '0')});
  const std::string key(std::size_t{16} << 20, 'k');
  return {
      {"a 10,000,000-entry matrix row",
       join(
           {R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[0, 9999999]], "car_duration_matrix": [[)",
            row, "]]}"}),
       solutionOf("[[0,0,9999999]]")},
      {"a million-digit integer", join({R"({"num_plans_to_create": )", millionDigits, "}"}),
       join({"cannot decode number ", millionDigits.substr(0, 32),
             "... (1000000 characters) into VehicleRoutingProblemInstance.num_plans_to_create of type "
             "int64"})},
      {"a million-digit duration",
       join(
           {R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1]], "car_duration_matrix": [[0, )",
            millionDigitFraction, "]]}"}),
       solutionOf("[[0,1]]")},
      {"a 16 MiB key", join({"{\"", key, R"(": [1], "num_plans_to_create": 1, "starts": [3]})"}),
       solutionOf("[[3]]")},
  };
}

TEST(Faults, AnswersDocumentsOfExtremeSize) {
  for (const auto& [name, document, expected] : sizeCases()) {
    SCOPED_TRACE(name);
    StandardOutputCapture capture;
    const std::string result = plan(Document{name, document});
    capture.restore();
    EXPECT_EQ(result, expected);
  }
}

// The call on a document read from the file named in the environment, with
// the address space capped some bytes above what this process holds, its
// answer written to another file. Run in a process of its own (see below):
// a fresh main arena, whose large blocks each need a new mapping.
TEST(Faults, DISABLED_AnswerWithinAddressLimit) {
  const char* documentPath = std::getenv("CAPPED_DOCUMENT");
  const char* answerPath = std::getenv("CAPPED_ANSWER");
  const char* headroom = std::getenv("CAPPED_HEADROOM");
  if (documentPath == nullptr || answerPath == nullptr || headroom == nullptr) GTEST_SKIP();
  std::ifstream in(documentPath, std::ios::binary);
  std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  ASSERT_GT(pages, 0);
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 1 << 20), 1);  // large blocks: a mapping each
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                     std::strtoull(headroom, nullptr, 10);
  const rlimit limit{cap, cap};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  char* result = GOInsertionHeuristics(document.data());
  std::ofstream(answerPath, std::ios::binary) << result;
  std::free(result);
}

// The answer of a fresh process of this program, capped `headroom` bytes above
// what it holds when the call begins; "" when it did not live to tell.
std::string answerWithinAddressLimit(const std::string& document, std::size_t headroom) {
  char directory[] = "/tmp/capped-call-XXXXXX";
  if (::mkdtemp(directory) == nullptr) return "";
  const std::string documentPath = join({directory, "/document.json"});
  const std::string answerPath = join({directory, "/answer"});
  std::ofstream(documentPath, std::ios::binary) << document;
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::setenv("CAPPED_DOCUMENT", documentPath.c_str(), 1);
    ::setenv("CAPPED_ANSWER", answerPath.c_str(), 1);
    ::setenv("CAPPED_HEADROOM", std::to_string(headroom).c_str(), 1);
    ::execl("/proc/self/exe", "faults_test", "--gtest_filter=Faults.DISABLED_AnswerWithinAddressLimit",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  const bool lived =
      child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(answerPath, std::ios::binary);
  std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(documentPath.c_str());
  ::unlink(answerPath.c_str());
  ::rmdir(directory);
  return lived ? answer : "";
}

// A host short of memory gets an error text for its call and lives on.
TEST(Faults, AnAllocationFailureInsideTheCallIsAnErrorText) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any cap leaves";
  // 2^20 empty plans take some 40 MiB to plan from a 31-byte document.
  const std::string largestFleet = R"({"num_plans_to_create": 1048576})";
  EXPECT_EQ(answerWithinAddressLimit(largestFleet, std::size_t{4} << 20), "out of memory while planning");
  // The row's 10,000,000 entries take 80 MiB.
  const SizeCase longRow = sizeCases().front();
  EXPECT_EQ(answerWithinAddressLimit(longRow.document, std::size_t{32} << 20),
            "out of memory while decoding the instance document");
  // With room enough the same calls are planned.
  EXPECT_TRUE(answerWithinAddressLimit(longRow.document, std::size_t{1} << 30) == longRow.result);
  EXPECT_EQ(answerWithinAddressLimit(largestFleet, std::size_t{1} << 30).substr(0, 20),
            "{\"plans\":[null,null,");
}

}  // namespace

// Planning speed of the literal walk and of the fast engine side by side in
// one process, on public pickup-and-delivery instances and on generated ones;
// for each also the decoder's speed, and the time and peak heap of a whole
// call (decode, plan, encode) through GOInsertionHeuristics.
//
//   build/bench/planning_bench                every instance (about 8 minutes: the
//                                             literal walk plans the city in 6)
//   build/bench/planning_bench --quick        the smallest instance only
//   build/bench/planning_bench --data DIR     Li & Lim files from DIR
//   build/bench/planning_bench --sweep 16000  the scale sweep, one core against all
//   build/bench/planning_bench --calls        whole calls and decoding of the public
//                                             instances, one thread against all
//
// DIR holds the Li & Lim files NAME.txt (default: the project's data/li-lim),
// converted as insertion-plan convert li-lim converts them. Times are the best of
// three runs; peak memory is the host's text plus the heap that a whole call
// holds at most (every operator new is counted) plus the result text.
// Exits 1 if the two engines disagree on any instance.

#include <fcntl.h>
#include <insertion_heuristics.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "documents/instance_decoder.h"
#include "heap_counter.h"
#include "instance_document.h"
#include "instance_generator.h"
#include "li_lim_instances.h"
#include "planner/insertion_heuristics.h"

namespace {

using Clock = std::chrono::steady_clock;
using Instance = VehicleRoutingProblemInstance;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Source {
  std::string name;
  std::string text;  // the instance document
};

// The file NAME.txt of the data folder as an instance document.
std::optional<std::string> convertLiLim(const std::filesystem::path& data, const std::string& name) {
  auto [document, error] = convertLiLimFile(data / (name + ".txt"));
  if (error) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return std::nullopt;
  }
  return document;
}

std::filesystem::path dataFolder(const std::optional<std::string>& argument) {
  if (argument) return *argument;
  return liLimFolder();
}

// Keeps the two log lines of each whole call off the table.
class SilencedStandardOutput {
 public:
  SilencedStandardOutput() : saved_(dup(1)) {
    std::fflush(stdout);
    const int sink = open("/dev/null", O_WRONLY);
    dup2(sink, 1);
    close(sink);
  }
  ~SilencedStandardOutput() {
    dup2(saved_, 1);
    close(saved_);
  }
  SilencedStandardOutput(const SilencedStandardOutput&) = delete;
  SilencedStandardOutput& operator=(const SilencedStandardOutput&) = delete;

 private:
  int saved_;
};

struct Row {
  std::string name;
  std::size_t couriers = 0;
  std::size_t nodes = 0;
  std::size_t deliveries = 0;
  std::size_t longestPlan = 0;
  double literalSeconds = 0;
  double fastSeconds = 0;
  bool same = false;
  double decodeMegabytesPerSecond = 0;
  double wholeCallSeconds = 0;
  double peakMegabytes = 0;
  double boundMegabytes = 0;
};

bool sameResult(const Result<VehicleRoutingProblemSolution, Failure>& a,
                const Result<VehicleRoutingProblemSolution, Failure>& b) {
  return a.error == b.error && a.value.Plans == b.value.Plans;
}

template <typename Run>
double bestSeconds(int repetitions, Run run) {
  double best = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    run();
    best = std::min(best, secondsSince(start));
  }
  return best;
}

// INSERTION_HEURISTICS_THREADS as given (null: unset) while it lives, unset
// afterwards; the bench calls from this thread alone while it changes it.
class ThreadSetting {
 public:
  explicit ThreadSetting(const char* threads) {
    if (threads != nullptr) {
      setenv("INSERTION_HEURISTICS_THREADS", threads, 1);
    } else {
      unsetenv("INSERTION_HEURISTICS_THREADS");
    }
  }
  ~ThreadSetting() { unsetenv("INSERTION_HEURISTICS_THREADS"); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;
};

// One whole call through GOInsertionHeuristics with the thread setting as
// given (null: unset): the best of three runs, its answer in `result` and
// the last run's peak memory in `peakMegabytes`.
double wholeCall(std::string& text, const char* threads, std::string& result, double& peakMegabytes) {
  const ThreadSetting setting(threads);
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    SilencedStandardOutput silence;
    const std::size_t before = heap.current;
    heap.peak = before;
    const auto start = Clock::now();
    char* answer = GOInsertionHeuristics(text.data());
    best = std::min(best, secondsSince(start));
    // The host holds its text throughout; the result is malloc'ed beside the counted heap.
    peakMegabytes = static_cast<double>(text.size() + (heap.peak - before) + std::strlen(answer) + 1) / 1e6;
    result = answer;
    std::free(answer);
  }
  return best;
}

Row measure(const Source& source) {
  Row row;
  row.name = source.name;
  auto decoded = deserializeInstance(source.text.c_str());
  if (decoded.error) {
    std::fprintf(stderr, "%s: %s\n", source.name.c_str(), decoded.error->c_str());
    std::exit(1);
  }
  const Instance instance = std::move(decoded.value);
  const double decodeSeconds = bestSeconds(3, [&] { (void)deserializeInstance(source.text.c_str(), 1); });
  row.decodeMegabytesPerSecond = static_cast<double>(source.text.size()) / 1e6 / decodeSeconds;
  std::size_t matrixBytes = 0;
  for (const auto& matrixRow : instance.CarDurationMatrix) matrixBytes += matrixRow.size() * sizeof(double);
  row.couriers = static_cast<std::size_t>(std::max<std::int64_t>(instance.NumPlansToCreate, 0));
  row.nodes = instance.CarDurationMatrix.size();
  row.deliveries = instance.DeliveriesNotStarted.size() + instance.DeliveriesInProgress.size();

  auto plan = [&](ScoringEngine engine, Result<VehicleRoutingProblemSolution, Failure>& result) {
    Instance copy = instance;  // the planner takes its instance by value; the copy is not timed
    const auto start = Clock::now();
    result = InsertionHeuristics(std::move(copy), engine);
    return secondsSince(start);
  };
  Result<VehicleRoutingProblemSolution, Failure> literal;
  Result<VehicleRoutingProblemSolution, Failure> fast;
  // Best of three runs each, the literal walk once only where one run takes minutes.
  row.literalSeconds = plan(ScoringEngine::Literal, literal);
  for (int r = 1; r < 3 && row.literalSeconds < 5; ++r)
    row.literalSeconds = std::min(row.literalSeconds, plan(ScoringEngine::Literal, literal));
  row.fastSeconds = 1e300;
  for (int r = 0; r < 3; ++r) row.fastSeconds = std::min(row.fastSeconds, plan(ScoringEngine::Fast, fast));
  row.same = sameResult(literal, fast);
  for (const Plan& p : fast.value.Plans) row.longestPlan = std::max(row.longestPlan, p.size());

  std::string text = source.text;
  std::string answer;
  row.wholeCallSeconds = wholeCall(text, nullptr, answer, row.peakMegabytes);
  row.boundMegabytes =
      (static_cast<double>(source.text.size()) + 1.5 * static_cast<double>(matrixBytes) + 16e6) / 1e6;
  return row;
}

void printHeader() {
  std::printf("%-12s %8s %6s %10s %7s %10s %9s %8s %5s %9s %9s %8s %8s\n", "instance", "couriers", "nodes",
              "deliveries", "longest", "literal s", "fast s", "ratio", "same", "decode", "call s", "peak MB",
              "bound MB");
  std::fflush(stdout);
}

void printRow(const Row& row) {
  std::printf("%-12s %8zu %6zu %10zu %7zu %10.4f %9.5f %7.1fx %5s %6.0fMB/s %9.4f %8.1f %8.1f\n",
              row.name.c_str(), row.couriers, row.nodes, row.deliveries, row.longestPlan, row.literalSeconds,
              row.fastSeconds, row.literalSeconds / row.fastSeconds, row.same ? "yes" : "NO",
              row.decodeMegabytesPerSecond, row.wholeCallSeconds, row.peakMegabytes, row.boundMegabytes);
  std::fflush(stdout);
}

struct Goal {
  const char* instance;
  double ratio;             // literal / fast at least
  double wholeCallSeconds;  // 0: none
};

// One case of the scale sweep: planning on one thread and on every core of
// the planning pool, side by side, with decoding and the heap's peak.
struct SweepCase {
  std::string name;
  CityOptions options;
};

void sweep(std::int64_t largest) {
  std::vector<SweepCase> cases;
  for (std::int64_t deliveries = 500; deliveries <= std::min<std::int64_t>(largest, 16000); deliveries *= 2)
    cases.push_back({"deliveries " + std::to_string(deliveries), {.deliveriesNotStarted = deliveries}});
  for (std::int64_t couriers = 50; couriers <= 800; couriers *= 2)
    cases.push_back(
        {"couriers " + std::to_string(couriers), {.couriers = couriers, .deliveriesNotStarted = 3200}});
  if (largest >= 12000) {
    cases.push_back({"metro",
                     {.couriers = 400,
                      .places = 3000,
                      .shops = 300,
                      .deliveriesNotStarted = 12000,
                      .deliveriesInProgress = 750}});
  }
  std::printf("\n%-18s %9s %9s %8s %10s %10s %9s %5s\n", "sweep", "1 core s", "all s", "ratio", "decode 1 s",
              "decode all", "peak MB", "same");
  for (const SweepCase& sweepCase : cases) {
    const Instance instance = generateCity(sweepCase.options);
    const std::string document = instance_document::encodeInstance(instance);
    auto decoded = deserializeInstance(document.c_str(), 1);
    const double decodeSingle = bestSeconds(3, [&] { (void)deserializeInstance(document.c_str(), 1); });
    const double decodeAll = bestSeconds(3, [&] { (void)deserializeInstance(document.c_str()); });
    // The planner takes its instance by value: the copy is made before the clock starts.
    auto plan = [&](std::size_t threads, double& seconds) {
      Instance copy = decoded.value;
      const auto start = Clock::now();
      auto result = InsertionHeuristics(std::move(copy), ScoringEngine::Fast, Deadline::never(),
                                        ParallelSearch{.threads = threads});
      seconds = secondsSince(start);
      return result;
    };
    double singleSeconds = 0;
    const auto single = plan(1, singleSeconds);
    const std::size_t heapBefore = heap.current;
    heap.peak = heap.current.load();
    double allSeconds = 0;
    const auto all = plan(0, allSeconds);
    const double peak = static_cast<double>(heap.peak - heapBefore) / 1e6;
    // Cases of a few seconds: the best of three side by side, against this machine's noise.
    for (int r = 1; r < 3 && singleSeconds < 3; ++r) {
      double seconds = 0;
      if (!sameResult(plan(1, seconds), single))
        std::printf("%s: one core changed its answer\n", sweepCase.name.c_str());
      singleSeconds = std::min(singleSeconds, seconds);
      if (!sameResult(plan(0, seconds), single))
        std::printf("%s: all cores changed their answer\n", sweepCase.name.c_str());
      allSeconds = std::min(allSeconds, seconds);
    }
    std::printf("%-18s %9.3f %9.3f %7.2fx %10.4f %10.4f %9.1f %5s\n", sweepCase.name.c_str(), singleSeconds,
                allSeconds, singleSeconds / allSeconds, decodeSingle, decodeAll, peak,
                sameResult(single, all) ? "yes" : "NO");
    std::fflush(stdout);
  }
}

// Calls per second from `hostThreads` threads calling at once, each at most
// 150 calls or 20 seconds; `same` turns false on any answer but `reference`.
double callsFromHostThreads(const std::string& document, const char* threads, unsigned hostThreads,
                            const std::string& reference, bool& same) {
  const ThreadSetting setting(threads);
  SilencedStandardOutput silence;
  std::atomic<std::size_t> calls{0};
  std::atomic<bool> differs{false};
  const auto start = Clock::now();
  std::vector<std::thread> hosts;
  for (unsigned h = 0; h < hostThreads; ++h) {
    hosts.emplace_back([&] {
      std::string text = document;
      for (int call = 0; call < 150 && secondsSince(start) < 20; ++call) {
        char* answer = GOInsertionHeuristics(text.data());
        if (reference != answer) differs = true;
        std::free(answer);
        ++calls;
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  const double seconds = secondsSince(start);
  same = same && !differs;
  return static_cast<double>(calls.load()) / seconds;
}

// Whole calls and decoding of the public instances, one thread against every
// core, side by side.
int compareCalls(const std::filesystem::path& data) {
  std::printf("%-12s %9s %9s %8s %10s %10s %8s %9s %9s %8s %5s\n", "calls", "1 core s", "all s", "ratio",
              "decode 1 s", "decode all", "ratio", "peak 1 MB", "peak all", "bound MB", "same");
  bool allSame = true;
  for (const char* name : {"lc1_4_1", "lc1_10_1", "lr1_10_1"}) {
    const auto converted = convertLiLim(data, name);
    if (!converted) return 1;
    std::string text = *converted;
    std::string single;
    std::string all;
    // Interleaved, so that the machine's drift reaches both alike.
    double singleSeconds = 1e300;
    double allSeconds = 1e300;
    double singlePeak = 0;
    double allPeak = 0;
    for (int round = 0; round < 5; ++round) {
      singleSeconds = std::min(singleSeconds, wholeCall(text, "1", single, singlePeak));
      allSeconds = std::min(allSeconds, wholeCall(text, nullptr, all, allPeak));
    }
    std::size_t matrixBytes = 0;
    for (const auto& row : deserializeInstance(text.c_str(), 1).value.CarDurationMatrix)
      matrixBytes += row.size() * sizeof(double);
    const double bound =
        (static_cast<double>(text.size()) + 1.5 * static_cast<double>(matrixBytes) + 16e6) / 1e6;
    const double decodeSingle = bestSeconds(3, [&] { (void)deserializeInstance(text.c_str(), 1); });
    const double decodeAll = bestSeconds(3, [&] { (void)deserializeInstance(text.c_str()); });
    allSame = allSame && single == all;
    std::printf("%-12s %9.4f %9.4f %7.2fx %10.4f %10.4f %7.2fx %9.1f %9.1f %8.1f %5s\n", name, singleSeconds,
                allSeconds, singleSeconds / allSeconds, decodeSingle, decodeAll, decodeSingle / decodeAll,
                singlePeak, allPeak, bound, single == all ? "yes" : "NO");
    std::fflush(stdout);
  }
  // Many small calls from the host's own threads: the pool must not add
  // threads the cores do not have.
  const auto small = convertLiLim(data, "lc1_4_1");
  if (!small) return 1;
  const unsigned hostThreads = std::max(2u, std::thread::hardware_concurrency()) - 1;
  std::string reference;
  std::string text = *small;
  double peak = 0;
  wholeCall(text, "1", reference, peak);
  // Rounds of the two settings interleaved: a round's rate swings with the
  // host's load, so the ratio is taken pair by pair and their median reported.
  constexpr int Pairs = 6;
  std::printf("\n%u host threads, lc1_4_1, calls/s (THREADS=1, unset):", hostThreads);
  std::vector<double> ratios;
  for (int pair = 0; pair < Pairs; ++pair) {
    const double single = callsFromHostThreads(*small, "1", hostThreads, reference, allSame);
    const double every = callsFromHostThreads(*small, nullptr, hostThreads, reference, allSame);
    ratios.push_back(every / single);
    std::printf("  %.0f %.0f", single, every);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("\nunset against THREADS=1: median %.2fx, pairs %.2fx to %.2fx\n",
              (ratios[Pairs / 2 - 1] + ratios[Pairs / 2]) / 2, ratios.front(), ratios.back());
  return allSame ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::optional<std::string> dataArgument;
  for (int a = 1; a < argc; ++a) {
    const std::string argument = argv[a];
    if (argument == "--quick") {
      quick = true;
    } else if (argument == "--data" && a + 1 < argc) {
      dataArgument = argv[++a];
    } else if (argument == "--calls") {
      return compareCalls(dataFolder(dataArgument));
    } else if (argument == "--sweep" && a + 1 < argc) {
      sweep(std::atoll(argv[++a]));
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--data DIR] [--sweep LARGEST_DELIVERIES | --calls]\n",
                   argv[0]);
      return 2;
    }
  }

  const std::filesystem::path data = dataFolder(dataArgument);

  std::vector<std::string> liLim = {"lc101", "lr101", "lc1_2_1", "lc1_4_1", "lc1_10_1", "lr1_10_1"};
  if (quick) liLim.resize(1);
  printHeader();
  std::vector<Row> rows;
  for (const std::string& name : liLim) {
    const auto text = convertLiLim(data, name);
    if (!text) return 1;
    rows.push_back(measure({name, *text}));
    printRow(rows.back());
  }

  std::vector<std::pair<std::string, Instance>> generated;
  if (!quick) {
    generated.emplace_back("long routes",
                           generateInstance({.couriers = 8, .deliveriesNotStarted = 400, .seed = 20240601}));
    generated.emplace_back("city", generateCity({.seed = 20240601}));
  }
  for (auto& [name, instance] : generated) {
    rows.push_back(measure({name, instance_document::encodeInstance(instance)}));
    instance = Instance{};
    printRow(rows.back());
  }

  bool allSame = true;
  for (const Row& row : rows) allSame = allSame && row.same;
  const Goal goals[] = {{"lr1_10_1", 30, 0.56}, {"long routes", 50, 0}, {"city", 10, 0}};
  std::printf("\n");
  for (const Goal& goal : goals) {
    for (const Row& row : rows) {
      if (row.name != goal.instance) continue;
      const double ratio = row.literalSeconds / row.fastSeconds;
      std::printf("goal %-12s ratio %.1fx >= %.0fx: %s", goal.instance, ratio, goal.ratio,
                  ratio >= goal.ratio ? "met" : "MISSED");
      if (goal.wholeCallSeconds > 0) {
        std::printf("; whole call %.3f s < %.2f s: %s", row.wholeCallSeconds, goal.wholeCallSeconds,
                    row.wholeCallSeconds < goal.wholeCallSeconds ? "met" : "MISSED");
      }
      std::printf("\n");
    }
  }
  bool withinMemory = true;
  for (const Row& row : rows) withinMemory = withinMemory && row.peakMegabytes <= row.boundMegabytes;
  std::printf("peak memory within text + 1.5 x matrix + 16 MB on every instance: %s\n",
              withinMemory ? "yes" : "NO");
  std::printf("same results from both engines on every instance: %s\n", allSame ? "yes" : "NO");
  return allSame ? 0 : 1;
}

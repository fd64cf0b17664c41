// Decoding speed of the instance document beside a general JSON parser's
// DOM parse of the very same text, and the decoder's peak memory.
//
//   taskset -c 2 build/bench/decode_bench      every figure, then the ratios
//   build/bench/decode_bench --benchmark_filter=ShortDecimals
//
// Each speed is measured in five repetitions, interleaved at random, and the
// ratios use the best and the median repetition of each side: on a shared
// machine the best one is the least disturbed. Pinning to one core helps.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "documents/instance_decoder.h"

#ifdef HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "heap_counter.h"
#include "held_bytes.h"
#include "li_lim_instances.h"

namespace {

// Rows, columns and time windows alike. The generated deliveries use nodes 100 to 1899, so a value
// below 1900 would leave some of them without a matrix row.
constexpr int Nodes = 2000;

// A planning problem of 2000 nodes: 50 couriers, 900 deliveries, a window per
// node, and the duration matrix, which makes up nearly all of the text.
std::string makeInstanceText(bool shortDecimals) {
  // The fixed seed gives the same text at every run, so figures of separate runs compare. Both
  // kinds of document draw their windows before the matrix and so share them.
  std::mt19937_64 random(2000);
  std::string text;
  // Room up front, so that the text isn't copied as it grows. A short decimal with its comma takes
  // at most 7 bytes (",3999.9"), 28 million for all 4 million entries.
  text.reserve(shortDecimals ? 30'000'000 : 80'000'000);
  auto add = [&text](auto... parts) { (text.append(parts), ...); };
  add("{\"num_plans_to_create\":50,\"starts\":[");
  for (int courier = 0; courier < 50; ++courier) add(courier ? "," : "", std::to_string(courier));
  add("],\"pickup_service_time\":60,\"drop_service_time\":90,\"deliveries_not_started\":[");
  for (int delivery = 0; delivery < 900; ++delivery) {
    // Pickups take even nodes and drops the odd ones after them: delivery 0 is [100,101], delivery
    // 899 is [1898,1899]. No node serves twice, and the couriers' starts 0 to 49 stay apart.
    add(delivery ? ",[" : "[", std::to_string(100 + 2 * delivery), ",", std::to_string(101 + 2 * delivery),
        "]");
  }
  add("],\"node_time_windows\":[");
  for (int node = 0; node < Nodes; ++node) {
    const std::uint64_t from = 1700000000 + random() % 36000;
    add(node ? ",{" : "{", "\"node\":", std::to_string(node),
        ",\"is_hard\":false,\"from_time\":", std::to_string(from),
        ",\"to_time\":", std::to_string(from + 3600), ",\"weight\":1}");
  }
  text += "],\"car_duration_matrix\":[";
  char number[32];
  for (int row = 0; row < Nodes; ++row) {
    text += row ? ",[" : "[";
    for (int column = 0; column < Nodes; ++column) {
      if (column) text += ',';
      if (shortDecimals) {
        // Tenths of seconds, e.g. 1234.5.
        const std::uint64_t tenths = random() % 40000;
        // Whole part and tenth are written from the integer, so exactly one decimal follows: 7
        // gives 0.7, 39999 gives 3999.9.
        text += std::to_string(tenths / 10);
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
      } else {
        // The shortest text that reads back as a random double.
        const double seconds = std::uniform_real_distribution<double>(0, 4000)(random);
        text.append(number, std::to_chars(number, number + sizeof number, seconds).ptr);
      }
    }
    text += ']';
  }
  text += "]}";
  return text;
}

const std::string& shortDecimalsText() {
  static const std::string text = makeInstanceText(true);
  return text;
}
const std::string& fullDoublesText() {
  static const std::string text = makeInstanceText(false);
  return text;
}
// The public instance lc1_4_1, converted from the project's data.
const std::string& publicInstanceText() {
  static const std::string text = liLimDocument("lc1_4_1");
  return text;
}

// The index is the position in DocumentNames; the two must keep the same order. Benchmarks call
// this ahead of their loop, so making the text is neither timed nor counted as heap growth.
const std::string& textFor(int document) {
  if (document == 0) return shortDecimalsText();
  if (document == 1) return fullDoublesText();
  return publicInstanceText();
}

std::size_t matrixEntryBytes(const VehicleRoutingProblemInstance& instance) {
  std::size_t bytes = 0;
  for (const auto& row : instance.CarDurationMatrix) bytes += row.size() * sizeof(double);
  return bytes;
}

void BM_Decode(benchmark::State& state, int document) {
  const std::string& text = textFor(static_cast<int>(document));
  if (text.empty()) {
    state.SkipWithError("document absent");
    return;
  }
  for (auto _ : state) {
    auto result = deserializeInstance(text.c_str());
    if (result.error) {
      state.SkipWithError(result.error->c_str());
      return;
    }
    benchmark::DoNotOptimize(result.value.CarDurationMatrix.data());
  }
  // Gives the bytes_per_second counter that RatioReporter collects; without it the document would
  // be missing from the ratio table.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}

// The same text given by its bytes, in a block of exactly its size with no
// NUL after it, as a host's buffer arrives: the reader bounded by the length.
void BM_DecodeBytes(benchmark::State& state, int document) {
  const std::string& text = textFor(static_cast<int>(document));
  if (text.empty()) {
    state.SkipWithError("document absent");
    return;
  }
  const std::unique_ptr<char[]> bytes(new char[text.size()]);
  std::memcpy(bytes.get(), text.data(), text.size());
  for (auto _ : state) {
    auto result = deserializeInstance(std::string_view(bytes.get(), text.size()));
    if (result.error) {
      state.SkipWithError(result.error->c_str());
      return;
    }
    benchmark::DoNotOptimize(result.value.CarDurationMatrix.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Peak bytes held during one decode beyond what was held before it, against
// what the decoded record holds and against the matrix entries alone.
void BM_DecodePeakMemory(benchmark::State& state, int document) {
  const std::string& text = textFor(document);
  if (text.empty()) {
    state.SkipWithError("document absent");
    return;
  }
  double peak = 0;
  double decoded = 0;
  double matrix = 0;
  for (auto _ : state) {
    const std::size_t before = heap.current;
    heap.peak = before;
    auto result = deserializeInstance(text.c_str());
    peak = static_cast<double>(heap.peak - before);
    decoded = static_cast<double>(instanceHeldBytes(result.value));
    matrix = static_cast<double>(matrixEntryBytes(result.value));
  }
  state.counters["matrix_MB"] = matrix / 1e6;
  state.counters["decoded_MB"] = decoded / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_over_decoded_kB"] = (peak - decoded) / 1e3;
}

#ifdef HAVE_SIMDJSON
void BM_SimdjsonDom(benchmark::State& state, int document) {
  const std::string& text = textFor(document);
  if (text.empty()) {
    state.SkipWithError("document absent");
    return;
  }
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonDomPeakMemory(benchmark::State& state, int document) {
  const std::string& text = textFor(document);
  if (text.empty()) {
    state.SkipWithError("document absent");
    return;
  }
  const simdjson::padded_string padded(text);
  double peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap.current;
    heap.peak = before;
    simdjson::dom::parser parser;  // a fresh parser sizes its tape for this text
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("parse failed");
      return;
    }
    peak = static_cast<double>(heap.peak - before);
  }
  state.counters["peak_MB"] = peak / 1e6;
}
#endif

// Also the keys of the ratio table: registerAll and printRatios both build their "Decode/" and
// "SimdjsonDom/" names from these.
const char* const DocumentNames[] = {"ShortDecimals", "FullDoubles", "PublicLc1_4_1"};

void registerAll() {
  for (int document = 0; document < 3; ++document) {
    const std::string name = DocumentNames[document];
    benchmark::RegisterBenchmark(("Decode/" + name).c_str(), BM_Decode, document)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DecodeBytes/" + name).c_str(), BM_DecodeBytes, document)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
#ifdef HAVE_SIMDJSON
    benchmark::RegisterBenchmark(("SimdjsonDom/" + name).c_str(), BM_SimdjsonDom, document)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark(("DecodePeakMemory/" + name).c_str(), BM_DecodePeakMemory, document)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
#ifdef HAVE_SIMDJSON
    benchmark::RegisterBenchmark(("SimdjsonDomPeakMemory/" + name).c_str(), BM_SimdjsonDomPeakMemory,
                                 document)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
#endif
  }
}

// Prints as usual and keeps each repetition's throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregate rows such as the mean and median arrive as runs too; counting them would mix
      // derived figures with the measured repetitions.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // function_name is the name as registered, without the repeats suffix, so it matches the
      // keys looked up in printRatios.
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end())
        bytesPerSecond_[run.run_name.function_name].push_back(rate->second.value);
    }
  }

  void printRatios() const {
    std::printf("\n%-14s %23s %23s %17s %23s\n", "document", "decode MB/s best/median",
                "DOM parse best/median", "ratio best/median", "bytes / C text best/med");
    for (const char* name : DocumentNames) {
      const auto decode = bytesPerSecond_.find(std::string("Decode/") + name);
      if (decode == bytesPerSecond_.end()) continue;
      const double decodeBest = best(decode->second);
      const double decodeMedian = median(decode->second);
      std::printf("%-14s %11.0f /%9.0f", name, decodeBest / 1e6, decodeMedian / 1e6);
      const auto parse = bytesPerSecond_.find(std::string("SimdjsonDom/") + name);
      if (parse != bytesPerSecond_.end()) {
        const double parseBest = best(parse->second);
        const double parseMedian = median(parse->second);
        std::printf(" %11.0f /%9.0f %8.2f /%6.2f", parseBest / 1e6, parseMedian / 1e6, decodeBest / parseBest,
                    decodeMedian / parseMedian);
      } else {
        std::printf(" %23s %17s", "", "");
      }
      // The bounded reader's speed against the C text's, both on this document.
      const auto bytes = bytesPerSecond_.find(std::string("DecodeBytes/") + name);
      if (bytes != bytesPerSecond_.end()) {
        std::printf(" %14.3f /%7.3f", best(bytes->second) / decodeBest, median(bytes->second) / decodeMedian);
      }
      std::printf("\n");
    }
  }

 private:
  // These are rates, so the largest is the best. The list must not be empty; a map entry appears
  // only with its first rate.
  static double best(const std::vector<double>& rates) {
    return *std::max_element(rates.begin(), rates.end());
  }
  // Takes a copy, because sorting would disturb the stored order. An even count averages the
  // middle two: 1, 2, 3, 4 give 2.5.
  static double median(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    const std::size_t middle = rates.size() / 2;
    return rates.size() % 2 == 1 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
  }

  std::map<std::string, std::vector<double>> bytesPerSecond_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions unless the command line says otherwise.
  std::vector<char*> arguments(argv, argv + argc + 1);  // argv[argc] is null
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Ahead of the user's own arguments, so that a later flag of the same name wins.
  arguments.insert(arguments.begin() + 1, interleave);
  // Leaves out the closing null: a bare program name makes a vector of three with the flag, and a
  // count of 2.
  int count = static_cast<int>(arguments.size()) - 1;
  benchmark::Initialize(&count, arguments.data());
  argc = count;
  argv = arguments.data();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}

// The check's reading speed beside the decoder's, on the same text in one
// run, and the check's peak heap beside the decoded record's.
//
//   taskset -c 2 build/bench/check_bench            lr1_10_1 and a generated instance
//   build/bench/check_bench --data DIR              Li & Lim files from DIR
//
// DIR holds lr1_10_1.txt (default: the project's data/li-lim), converted to
// its 20 MB document as insertion-plan convert li-lim converts it. Each side runs nine
// times, interleaved, and the ratios use the best and the median run of
// each. Goal: the check at least half the decoder's speed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "documents/instance_decoder.h"
#include "explain/document_check.h"
#include "heap_counter.h"
#include "held_bytes.h"
#include "li_lim_instances.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Document {
  std::string name;
  std::string text;
};

std::filesystem::path dataFolder(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0) return argv[i + 1];
  }
  return liLimFolder();
}

// 2000 nodes, 50 couriers, 900 deliveries, a window per node: a document the
// check finds clean, so that the figures are the reading alone.
std::string generatedInstance() {
  constexpr int Nodes = 2000;
  std::mt19937_64 random(2000);
  std::string text;
  // Appending piece by piece keeps g++ 12 from a false -Wrestrict on operator+ chains.
  auto add = [&text](auto... pieces) { (text.append(pieces), ...); };
  auto list = [&](const char* key, int count, auto element) {
    add("\"", key, "\":[");
    for (int i = 0; i < count; ++i) {
      if (i > 0) add(",");
      element(i);
    }
    add("],");
  };
  add("{\"num_plans_to_create\":50,\"pickup_service_time\":60,\"drop_service_time\":90,");
  list("starts", 50, [&](int courier) { add(std::to_string(courier)); });
  list("pickup_nodes", 900, [&](int delivery) { add(std::to_string(100 + 2 * delivery)); });
  list("drop_nodes", 900, [&](int delivery) { add(std::to_string(101 + 2 * delivery)); });
  list("deliveries_not_started", 900, [&](int delivery) {
    add("[", std::to_string(100 + 2 * delivery), ",", std::to_string(101 + 2 * delivery), "]");
  });
  list("node_time_windows", Nodes, [&](int node) {
    const std::uint64_t from = 1700000000 + random() % 36000;
    add("{\"node\":", std::to_string(node), ",\"is_hard\":false,\"from_time\":", std::to_string(from),
        ",\"to_time\":", std::to_string(from + 3600), ",\"weight\":1}");
  });
  add("\"car_duration_matrix\":[");
  for (int row = 0; row < Nodes; ++row) {
    add(row ? ",[" : "[");
    for (int column = 0; column < Nodes; ++column) {
      if (column) add(",");
      const std::uint64_t tenths = random() % 40000;
      add(std::to_string(tenths / 10), ".", std::to_string(tenths % 10));
    }
    add("]");
  }
  add("]}");
  return text;
}

struct Timings {
  std::vector<double> seconds;
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

template <typename Run>
double timed(Run run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Document> documents;
  auto [text, error] = convertLiLimFile(dataFolder(argc, argv) / "lr1_10_1.txt");
  if (error) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  documents.push_back({"lr1_10_1", std::move(text)});
  documents.push_back({"generated 2000 nodes", generatedInstance()});

  constexpr int Runs = 9;
  std::printf(
      "| document | MB | decode MB/s best/median | check MB/s best/median | ratio best/median | findings | "
      "record MB | decode peak MB | check peak MB |\n|---|---|---|---|---|---|---|---|---|\n");
  bool goalMet = true;
  for (const Document& document : documents) {
    const char* text = document.text.c_str();
    const double megabytes = static_cast<double>(document.text.size()) / 1e6;
    Timings decode;
    Timings check;
    std::size_t findings = 0;
    std::size_t errors = 0;
    for (int run = 0; run < Runs; ++run) {
      // Alternate which side goes first, so that neither always finds the caches warm.
      auto decodeOnce = [&] {
        decode.seconds.push_back(timed([&] {
          auto result = deserializeInstance(text);
          if (result.error) std::printf("decode failed: %s\n", result.error->c_str());
        }));
      };
      auto checkOnce = [&] {
        check.seconds.push_back(timed([&] {
          const CheckReport report = checkDocument(text, nullptr);
          findings = report.findings.size();
          errors = report.errors;
        }));
      };
      if (run % 2 == 0) {
        decodeOnce();
        checkOnce();
      } else {
        checkOnce();
        decodeOnce();
      }
    }
    heap.peak = heap.current.load();
    std::size_t base = heap.current;
    auto decoded = deserializeInstance(text);
    const double decodePeak = static_cast<double>(heap.peak - base) / 1e6;
    const double record = static_cast<double>(instanceHeldBytes(decoded.value)) / 1e6;
    decoded = {};
    heap.peak = heap.current.load();
    base = heap.current;
    { const CheckReport report = checkDocument(text, nullptr); }
    const double checkPeak = static_cast<double>(heap.peak - base) / 1e6;

    const double ratioBest = decode.best() / check.best();
    const double ratioMedian = decode.median() / check.median();
    goalMet = goalMet && ratioBest >= 0.5;
    std::printf(
        "| %s | %.1f | %.0f / %.0f | %.0f / %.0f | %.2f / %.2f | %zu (%zu errors) | %.1f | %.1f | %.1f |\n",
        document.name.c_str(), megabytes, megabytes / decode.best(), megabytes / decode.median(),
        megabytes / check.best(), megabytes / check.median(), ratioBest, ratioMedian, findings, errors,
        record, decodePeak, checkPeak);
  }
  std::printf("goal (check at least 0.5x the decoder's speed, best runs): %s\n", goalMet ? "met" : "NOT met");
  return 0;
}

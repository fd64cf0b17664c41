// Peak memory of one call on documents of extreme size, and its ratio to
// the document's size; then the amplification table: small documents that
// ask for much, each call's peak memory and seconds against its bound (64 MiB
// plus 10 times the input; at most 3 times the literal walk's whole call
// plus 50 ms), with the literal walk's answer beside the library's. Each
// memory figure comes from a forked child that makes the
// document, resets its peak resident set and plans it; the call's peak is
// what the process held at most above the document. Exits 1 when a row misses.
//   ./build/bench/size_bench

#include <fcntl.h>
#include <insertion_heuristics.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amplification_documents.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "planner/insertion_heuristics.h"

namespace {

struct SizeCase {
  const char* name;
  std::string (*document)();
};

std::string withReserve(std::size_t size) {
  std::string text;
  text.reserve(size);
  return text;
}

std::string millionDigitInteger() {
  std::string text = withReserve(1000000 + 32);
  return text.append(R"({"num_plans_to_create": )").append(1000000, '1').append("}");
}

std::string millionDigitDuration() {
  const std::string head =
      R"({"num_plans_to_create": 1, "starts": [0], "previous_plans": [[1]], "car_duration_matrix": [[0, 1.)";
  std::string text = withReserve(head.size() + 1000000);
  return text.append(head).append(999998, '0').append("]]}");
}

std::string hugeKey() {
  constexpr std::size_t length = std::size_t{16} << 20;
  std::string text = withReserve(length + 64);
  return text.append("{\"").append(length, 'k').append(R"(": [1], "num_plans_to_create": 1, "starts": [3]})");
}

std::string largestFleet() { return R"({"num_plans_to_create": 1048576})"; }

// The literal walk's whole call: decode, plan, encode, as the library's.
std::string literalCall(const std::string& document) {
  auto [instance, decodeError] = deserializeInstance(document.c_str());
  if (decodeError) return *decodeError;
  auto [solution, error] = InsertionHeuristics(std::move(instance), ScoringEngine::Literal);
  if (error) return *error;
  return serializeSolution(solution);
}

std::string libraryCall(const std::string& document) {
  char* text = GOInsertionHeuristics(const_cast<char*>(document.c_str()));
  std::string result = text;
  std::free(text);
  return result;
}

struct AmplificationRow {
  bool measured = false;
  std::size_t inputBytes = 0;
  double peakMiB = 0;
  double seconds = 0;  // the library's whole call, best of three
  double literalSeconds = 0;
  bool same = false;
};

template <typename Call>
double bestSeconds(const std::string& document, Call call, std::string& answer) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    answer = call(document);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  return best;
}

AmplificationRow measureAmplification(const AmplificationDocument& document) {
  AmplificationRow row;
  const long peak =
      documentPeakKiB(document.make, [](const std::string& text) { return !libraryCall(text).empty(); });
  if (peak < 0) return row;
  row.peakMiB = static_cast<double>(peak) / 1024.0;
  const std::string text = document.make();
  row.inputBytes = text.size();
  std::string answer;
  std::string literal;
  row.seconds = bestSeconds(text, libraryCall, answer);
  row.literalSeconds = bestSeconds(text, literalCall, literal);
  row.same = answer == literal;
  row.measured = true;
  return row;
}

}  // namespace

int main() {
  // The library's log lines go to file descriptor 1: keep them out of the tables.
  std::fflush(stdout);
  const int tables = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  std::FILE* out = ::fdopen(tables, "w");
  const std::vector<SizeCase> cases = {
      {"10,000,000-entry matrix row", amplification::tenMillionEntryRow},
      {"million-digit integer", millionDigitInteger},
      {"million-digit duration", millionDigitDuration},
      {"16 MiB key", hugeKey},
      {"largest fleet (2^20 plans)", largestFleet},
  };
  std::fprintf(out, "%-30s %12s %12s %12s\n", "case", "input MiB", "peak MiB", "peak/input");
  int failures = 0;
  for (const SizeCase& sizeCase : cases) {
    const long peak = documentPeakKiB(sizeCase.document,
                                      [](const std::string& text) { return !libraryCall(text).empty(); });
    if (peak < 0) {
      std::fprintf(out, "%-30s failed\n", sizeCase.name);
      ++failures;
      continue;
    }
    const double peakMiB = static_cast<double>(peak) / 1024.0;
    const double inputMiB = static_cast<double>(sizeCase.document().size()) / (1024.0 * 1024.0);
    std::fprintf(out, "%-30s %12.2f %12.2f %12.1f\n", sizeCase.name, inputMiB, peakMiB, peakMiB / inputMiB);
  }
  std::fprintf(out, "\n%-42s %9s %9s %9s %9s %10s %5s %6s\n", "amplification", "input MB", "peak MB",
               "bound MB", "call s", "literal s", "same", "meets");
  for (const AmplificationDocument& document : amplificationDocuments()) {
    const AmplificationRow row = measureAmplification(document);
    const double inputMiB = static_cast<double>(row.inputBytes) / (1024.0 * 1024.0);
    const double boundMiB = static_cast<double>(amplificationMemoryBound(row.inputBytes)) / (1024.0 * 1024.0);
    const bool meets =
        row.measured && row.same && row.peakMiB <= boundMiB && row.seconds <= 3 * row.literalSeconds + 0.05;
    std::fprintf(out, "%-42s %9.2f %9.2f %9.2f %9.4f %10.4f %5s %6s\n", document.name, inputMiB, row.peakMiB,
                 boundMiB, row.seconds, row.literalSeconds, row.same ? "yes" : "NO", meets ? "yes" : "NO");
    failures += meets ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}

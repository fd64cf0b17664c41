// Peak memory of one call on documents of extreme size, and its ratio to
// the document's size. Each figure comes from two forked children built
// alike: one makes the document and exits, the other makes it and plans it;
// the call's peak is the difference of their maximum resident sets.
//   ./build/size_bench

#include <fcntl.h>
#include <insertion_heuristics.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct SizeCase {
  const char* name;
  std::function<std::string()> document;
};

std::string withReserve(std::size_t size) {
  std::string text;
  text.reserve(size);
  return text;
}

std::string longRow() {
  constexpr std::size_t entries = 10000000;
  const std::string head =
      R"({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[0, 9999999]], "car_duration_matrix": [[)";
  std::string text = withReserve(head.size() + 2 * entries + 3);
  text.append(head).append("0");
  for (std::size_t i = 1; i < entries; ++i) text.append(",0");
  return text.append("]]}");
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

// Maximum resident set of a child that makes the document and, when asked,
// plans it; in KiB, or -1 when the child failed.
long childPeakKiB(const SizeCase& sizeCase, bool plan, std::size_t& documentSize) {
  int sizePipe[2];
  if (::pipe(sizePipe) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(sizePipe[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::string document = sizeCase.document();
    const std::size_t size = document.size();
    [[maybe_unused]] const auto written = ::write(sizePipe[1], &size, sizeof size);
    if (plan) {
      char* result = GOInsertionHeuristics(document.data());
      const bool answered = result[0] != '\0';
      std::free(result);
      std::_Exit(answered ? 0 : 1);
    }
    std::_Exit(0);
  }
  ::close(sizePipe[1]);
  if (::read(sizePipe[0], &documentSize, sizeof documentSize) != sizeof documentSize) documentSize = 0;
  ::close(sizePipe[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const std::vector<SizeCase> cases = {
      {"10,000,000-entry matrix row", longRow},         {"million-digit integer", millionDigitInteger},
      {"million-digit duration", millionDigitDuration}, {"16 MiB key", hugeKey},
      {"largest fleet (2^20 plans)", largestFleet},
  };
  std::printf("%-30s %12s %12s %12s\n", "case", "input MiB", "peak MiB", "peak/input");
  int failures = 0;
  for (const SizeCase& sizeCase : cases) {
    std::size_t size = 0;
    const long baseline = childPeakKiB(sizeCase, false, size);
    const long planned = childPeakKiB(sizeCase, true, size);
    if (baseline < 0 || planned < 0) {
      std::printf("%-30s failed\n", sizeCase.name);
      ++failures;
      continue;
    }
    const double peakMiB = static_cast<double>(planned - baseline) / 1024.0;
    const double inputMiB = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("%-30s %12.2f %12.2f %12.1f\n", sizeCase.name, inputMiB, peakMiB, peakMiB / inputMiB);
  }
  return failures == 0 ? 0 : 1;
}

#pragma once

// What both fuzz targets share: a quiet fd 1, a bound on the planner's work,
// the shape every result must have, and an encoder for instance records.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "documents/VRP_instance.h"
#include "instance_document.h"

namespace fuzz {

// The input's bytes as a text, NUL-terminated after its last byte; the call
// and the decoder stop at a NUL inside, as a host's text would.
inline std::string textOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The two log lines per call would flood the run; fd 1 goes to /dev/null.
inline void silenceStandardOutput() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) return;
  ::dup2(null, 1);
  if (null != 1) ::close(null);
}

[[noreturn]] inline void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant violated: %s\n  %.*s\n", what,
               static_cast<int>(std::min<std::size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

// The planner's cost is polynomial by design: per delivery not started, about
// L^3/2 walk steps over plans of total length L, times the windows of a node.
// Inputs above this budget are skipped, so that a timeout means a hang and
// not the specified cost of a large instance.
inline bool plannerWorkWithinBudget(const VehicleRoutingProblemInstance& instance) {
  constexpr double Budget = 2e7;
  // Beyond the fleet limit the call ends before planning: cheap.
  if (instance.NumPlansToCreate < 0 || instance.NumPlansToCreate > (std::int64_t{1} << 20)) return true;
  const double couriers = static_cast<double>(instance.NumPlansToCreate);
  double length =
      static_cast<double>(std::min<std::size_t>(instance.Starts.size(), static_cast<std::size_t>(couriers)));
  for (const auto& previous : instance.PreviousPlans) length += static_cast<double>(previous.size());
  const double inProgress = static_cast<double>(instance.DeliveriesInProgress.size());
  const double notStarted = static_cast<double>(instance.DeliveriesNotStarted.size());
  length += inProgress + 2 * notStarted + 2;

  std::unordered_map<Node, double> windowsPerNode;
  double mostWindows = 0;
  for (const auto* list : {&instance.NodeTimeWindows, &instance.StartTimeWindows}) {
    for (const WindowEntry& entry : *list) {
      if (entry) mostWindows = std::max(mostWindows, ++windowsPerNode[entry->Node]);
    }
  }
  // Each courier costs a plan, a score and a written entry even when empty;
  // fleets above some 200,000 are left to the ordinary tests.
  const double work =
      (notStarted * (couriers + length * length * length / 2) + inProgress * length * length) *
          (1 + mostWindows) +
      couriers * 100;
  return work <= Budget;
}

// A result is a solution (first byte '{') or a one-line error text; never
// null, never empty.
inline void checkResultShape(const char* result) {
  if (result == nullptr) violation("the result is null", "");
  const std::string_view text(result);
  if (text.empty()) violation("the result is empty", "");
  if (text.front() != '{' && text.find('\n') != std::string_view::npos)
    violation("an error text spans lines", text);
}

}  // namespace fuzz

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

#include "VRP_instance.h"

namespace fuzz {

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

// --- Instance records back to documents, for the structure-aware mutator ---

inline void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Shortest round-trip text; the records only hold finite values here.
inline void appendDouble(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

template <typename T, typename AppendElement>
void appendList(std::string& out, const std::vector<T>& list, AppendElement appendElement) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendElement(list[i]);
  }
  out.push_back(']');
}

inline std::string encodeInstance(const VehicleRoutingProblemInstance& instance) {
  std::string out = "{";
  bool first = true;
  auto key = [&](const char* name) {
    if (!first) out.push_back(',');
    first = false;
    out.append("\"").append(name).append("\":");
  };
  auto integers = [&](const std::vector<std::int64_t>& list) {
    appendList(out, list, [&](std::int64_t value) { appendInteger(out, value); });
  };
  auto matrix = [&](const char* name, const std::vector<std::vector<double>>& rows) {
    if (rows.empty()) return;
    key(name);
    appendList(out, rows, [&](const std::vector<double>& row) {
      appendList(out, row, [&](double value) { appendDouble(out, value); });
    });
  };
  auto integerList = [&](const char* name, const std::vector<std::int64_t>& list) {
    if (list.empty()) return;
    key(name);
    integers(list);
  };
  auto pairs = [&](const char* name, const std::vector<DeliveryPair>& list) {
    if (list.empty()) return;
    key(name);
    appendList(out, list, [&](const DeliveryPair& pair) {
      out.push_back('[');
      appendInteger(out, pair[0]);
      out.push_back(',');
      appendInteger(out, pair[1]);
      out.push_back(']');
    });
  };
  auto windows = [&](const char* name, const std::vector<WindowEntry>& list) {
    if (list.empty()) return;
    key(name);
    appendList(out, list, [&](const WindowEntry& entry) {
      if (!entry) {
        out.append("null");
        return;
      }
      out.append("{\"node\":");
      appendInteger(out, entry->Node);
      out.append(entry->IsHard ? ",\"is_hard\":true,\"from_time\":" : ",\"from_time\":");
      appendInteger(out, entry->FromTime);
      out.append(",\"to_time\":");
      appendInteger(out, entry->ToTime);
      out.append(",\"weight\":");
      appendInteger(out, entry->Weight);
      out.push_back('}');
    });
  };
  auto integer = [&](const char* name, std::int64_t value) {
    if (value == 0) return;
    key(name);
    appendInteger(out, value);
  };

  matrix("car_distance_matrix", instance.CarDistanceMatrix);
  matrix("car_duration_matrix", instance.CarDurationMatrix);
  integer("num_plans_to_create", instance.NumPlansToCreate);
  integerList("starts", instance.Starts);
  integerList("ends", instance.Ends);
  integerList("pickup_nodes", instance.PickupNodes);
  integerList("drop_nodes", instance.DropNodes);
  pairs("deliveries_not_started", instance.DeliveriesNotStarted);
  pairs("deliveries_in_progress", instance.DeliveriesInProgress);
  windows("node_time_windows", instance.NodeTimeWindows);
  windows("start_time_windows", instance.StartTimeWindows);
  integer("pickup_service_time", instance.PickupServiceTime);
  integer("drop_service_time", instance.DropServiceTime);
  if (!instance.PreviousPlans.empty()) {
    key("previous_plans");
    appendList(out, instance.PreviousPlans, integers);
  }
  integerList("courier_capacities", instance.CourierCapacities);
  integerList("start_utilizations", instance.StartUtilizations);
  integerList("node_demands", instance.NodeDemands);
  out.push_back('}');
  return out;
}

}  // namespace fuzz

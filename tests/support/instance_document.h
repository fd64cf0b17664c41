/*
 * Builds the document in one string: encodeInstance defines a small writer for each shape of field
 * and then calls them field by field. The writers share the output string and the flag that places
 * commas between keys. Each one tests for an empty or zero value before it writes its key, so a
 * skipped field leaves neither a key nor a stray comma.
 */
#pragma once

// An instance record written back as an instance document: compact, keys in
// record order, fields left at 0 or empty left out, doubles in their shortest
// round-trip form. The fuzzers mutate records through it and the benchmarks
// time whole calls on generated instances with it.

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/VRP_instance.h"

namespace instance_document {

inline void appendInteger(std::string& out, std::int64_t value) {
  // The longest int64, -9223372036854775808, takes 20 characters, so the buffer cannot run out and
  // the error code needs no check. to_chars writes no terminator, hence the append by range.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Shortest round-trip text; the records only hold finite values here.
inline void appendDouble(std::string& out, double value) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308. NaN
  // or infinity would come out as words that JSON does not have.
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// appendElement must write its element to the same string itself; this function adds only brackets
// and commas. An empty list gives [].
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
  // Call this only when a value follows at once, since it leaves the text ending in a colon.
  auto key = [&](const char* name) {
    if (!first) out.push_back(',');
    first = false;
    out.append("\"").append(name).append("\":");
  };
  auto integers = [&](const std::vector<std::int64_t>& list) {
    appendList(out, list, [&](std::int64_t value) { appendInteger(out, value); });
  };
  auto matrix = [&](const char* name, const std::vector<std::vector<double>>& rows) {
    // Only a matrix without rows is left out. An empty row inside one is written as [], so later
    // rows keep their index.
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
      // A null entry is written as null, which keeps the list's length and the positions of the
      // other entries.
      if (!entry) {
        out.append("null");
        return;
      }
      out.append("{\"node\":");
      appendInteger(out, entry->Node);
      // Within a window only is_hard is left out, when false; the numbers are written even at 0.
      // Both branches carry the comma that follows the node.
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
  // Plans are written by position, so an empty one stays as []: {{}, {2}} gives [[],[2]].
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

}  // namespace instance_document

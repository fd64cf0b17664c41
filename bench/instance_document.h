/*
 * Writes an instance as one JSON object into a single string. Small helpers append numbers, lists,
 * lists of lists and time windows to it, each adding just its own brackets and the commas between
 * its items; instanceDocument calls them in turn and supplies the top-level keys. None of them
 * clears the string, so the order of calls is the order of the text.
 */
#pragma once

// The instance document of a generated instance, so that a benchmark can time
// whole calls on it. Doubles in their shortest round-trip form.

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "VRP_instance.h"

namespace instance_document {

// The longest 64-bit value takes 20 characters with its sign. A plain int argument would be
// ambiguous between this overload and the double one.
inline void append(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Values must be finite: to_chars spells infinity and NaN as words that JSON doesn't have.
inline void append(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The append overloads must stand above this template, since for plain numbers only those declared
// before it are found. An empty list gives [].
template <typename List>
void appendList(std::string& out, const List& values) {
  out += '[';
  bool first = true;
  for (const auto& value : values) {
    if (!first) out += ',';
    first = false;
    append(out, value);
  }
  out += ']';
}

template <typename Lists>
void appendLists(std::string& out, const Lists& lists) {
  out += '[';
  bool first = true;
  for (const auto& list : lists) {
    if (!first) out += ',';
    first = false;
    appendList(out, list);
  }
  out += ']';
}

inline void appendWindows(std::string& out, const std::vector<WindowEntry>& windows) {
  out += '[';
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) out += ',';
    // An empty entry is written as null rather than dropped, so later windows keep their
    // positions.
    if (!windows[i]) {
      out += "null";
      continue;
    }
    const TimeWindowConstraint& window = *windows[i];
    out += "{\"node\":";
    append(out, window.Node);
    out += window.IsHard ? ",\"is_hard\":true,\"from_time\":" : ",\"is_hard\":false,\"from_time\":";
    append(out, window.FromTime);
    out += ",\"to_time\":";
    append(out, window.ToTime);
    out += ",\"weight\":";
    append(out, window.Weight);
    out += '}';
  }
  out += ']';
}

}  // namespace instance_document

inline std::string instanceDocument(const VehicleRoutingProblemInstance& instance) {
  using namespace instance_document;
  // This piece opens the object and the later keys bring their own comma, so it has to stay first.
  std::string out = "{\"car_duration_matrix\":";
  appendLists(out, instance.CarDurationMatrix);
  out += ",\"num_plans_to_create\":";
  append(out, instance.NumPlansToCreate);
  out += ",\"starts\":";
  appendList(out, instance.Starts);
  out += ",\"pickup_nodes\":";
  appendList(out, instance.PickupNodes);
  out += ",\"drop_nodes\":";
  appendList(out, instance.DropNodes);
  out += ",\"deliveries_not_started\":";
  appendLists(out, instance.DeliveriesNotStarted);
  out += ",\"deliveries_in_progress\":";
  appendLists(out, instance.DeliveriesInProgress);
  out += ",\"node_time_windows\":";
  appendWindows(out, instance.NodeTimeWindows);
  out += ",\"start_time_windows\":";
  appendWindows(out, instance.StartTimeWindows);
  out += ",\"pickup_service_time\":";
  append(out, instance.PickupServiceTime);
  out += ",\"drop_service_time\":";
  append(out, instance.DropServiceTime);
  out += ",\"previous_plans\":";
  appendLists(out, instance.PreviousPlans);
  out += ",\"courier_capacities\":";
  appendList(out, instance.CourierCapacities);
  out += ",\"start_utilizations\":";
  appendList(out, instance.StartUtilizations);
  out += ",\"node_demands\":";
  appendList(out, instance.NodeDemands);
  out += '}';
  return out;
}

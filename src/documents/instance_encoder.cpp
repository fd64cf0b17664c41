/*
 * Writes an instance record as JSON text, appending to one string from start to end. Both matrices
 * are first scanned for values JSON cannot hold, so a failure returns before any text is built.
 * After that a small helper opens each member with its separator and key, and the append functions
 * put the value behind it. The list functions write only brackets and separators and leave each
 * element to a callable that appends to the same string. The order of the calls is therefore the
 * order of the document.
 */
#include "documents/instance_encoder.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace {

void appendInteger(std::string& out, std::int64_t value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room and its error code is not looked at. to_chars writes no terminator; the
  // returned pointer marks the end.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Shortest round-trip text, given a fraction when it has neither one nor an
// exponent, so that every reader takes it for a float.
void appendDouble(std::string& out, double value) {
  char digits[32];
  const std::string_view text(
      digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
  out += text;
  // 12 comes out of to_chars as "12" and becomes "12.0", while "0.5" and "1e+23" stay as they are.
  // An infinity would become "inf.0", which is no JSON, so matrices must pass notFinite first.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename T, typename AppendElement>
void appendList(std::string& out, const std::vector<T>& list, std::string_view separator,
                AppendElement appendElement) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The separator goes before each element but the first, so none trails the last one, which
    // JSON forbids.
    if (i > 0) out += separator;
    appendElement(list[i]);
  }
  out += ']';
}

void appendIntegers(std::string& out, const std::vector<std::int64_t>& list) {
  appendList(out, list, ",", [&](std::int64_t value) { appendInteger(out, value); });
}

// A list whose elements stand one per line; the empty list stays "[]".
template <typename T, typename AppendElement>
void appendLines(std::string& out, const std::vector<T>& list, AppendElement appendElement) {
  // Without this case the empty list would come out as brackets around a blank line.
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ",\n";
    appendElement(list[i]);
  }
  out += "\n]";
}

void appendWindows(std::string& out, const std::vector<WindowEntry>& windows, bool oneLineEach) {
  auto window = [&](const WindowEntry& entry) {
    // An empty entry is written as null rather than dropped, so that the entries after it keep
    // their index.
    if (!entry) {
      out += "null";
      return;
    }
    out += "{\"node\":";
    appendInteger(out, entry->Node);
    out += entry->IsHard ? ",\"is_hard\":true,\"from_time\":" : ",\"is_hard\":false,\"from_time\":";
    appendInteger(out, entry->FromTime);
    out += ",\"to_time\":";
    appendInteger(out, entry->ToTime);
    out += ",\"weight\":";
    appendInteger(out, entry->Weight);
    out += '}';
  };
  if (oneLineEach) {
    appendLines(out, windows, window);
  } else {
    appendList(out, windows, ",", window);
  }
}

// The first entry JSON cannot hold, as "name[row][column] is nan".
Error notFinite(std::string_view name, const std::vector<std::vector<double>>& matrix) {
  // The scan goes row by row, so of bad entries at [0][4] and [2][1] the first is reported.
  for (std::size_t row = 0; row < matrix.size(); ++row) {
    for (std::size_t column = 0; column < matrix[row].size(); ++column) {
      const double value = matrix[row][column];
      if (!std::isfinite(value)) {
        return cat(name, "[", std::to_string(row), "][", std::to_string(column), "] is ",
                   std::isnan(value) ? "nan"
                   : value > 0       ? "inf"
                                     : "-inf");
      }
    }
  }
  return {};
}

}  // namespace

Result<std::string> encodeInstanceDocument(const VehicleRoutingProblemInstance& instance) {
  if (Error error = notFinite("car_distance_matrix", instance.CarDistanceMatrix)) {
    return failure<std::string>(std::move(*error));
  }
  if (Error error = notFinite("car_duration_matrix", instance.CarDurationMatrix)) {
    return failure<std::string>(std::move(*error));
  }
  std::string out = "{";
  auto key = [&](std::string_view name) {
    // The text is one character long only while it holds just the opening brace, so the first key
    // gets no comma. This is decided by length and not by name because the first key varies:
    // without a distance matrix it is car_duration_matrix.
    out += out.size() == 1 ? "\n\"" : ",\n\"";
    out += name;
    out += "\":";
  };
  auto matrix = [&](std::string_view name, const std::vector<std::vector<double>>& rows) {
    key(name);
    appendLines(out, rows, [&](const std::vector<double>& row) {
      appendList(out, row, ",", [&](double value) { appendDouble(out, value); });
    });
  };
  auto integer = [&](std::string_view name, std::int64_t value) {
    key(name);
    appendInteger(out, value);
  };
  auto integers = [&](std::string_view name, const std::vector<std::int64_t>& list) {
    key(name);
    appendIntegers(out, list);
  };
  auto pairs = [&](std::string_view name, const std::vector<DeliveryPair>& list) {
    key(name);
    appendList(out, list, ",", [&](const DeliveryPair& pair) {
      out += '[';
      appendInteger(out, pair[0]);
      out += ',';
      appendInteger(out, pair[1]);
      out += ']';
    });
  };

  if (!instance.CarDistanceMatrix.empty()) matrix("car_distance_matrix", instance.CarDistanceMatrix);
  matrix("car_duration_matrix", instance.CarDurationMatrix);
  integer("num_plans_to_create", instance.NumPlansToCreate);
  integers("starts", instance.Starts);
  integers("ends", instance.Ends);
  integers("pickup_nodes", instance.PickupNodes);
  integers("drop_nodes", instance.DropNodes);
  pairs("deliveries_not_started", instance.DeliveriesNotStarted);
  pairs("deliveries_in_progress", instance.DeliveriesInProgress);
  key("node_time_windows");
  appendWindows(out, instance.NodeTimeWindows, true);
  key("start_time_windows");
  appendWindows(out, instance.StartTimeWindows, false);
  integer("pickup_service_time", instance.PickupServiceTime);
  integer("drop_service_time", instance.DropServiceTime);
  // Only a list without plans is left out; two couriers with empty plans still give [[],[]].
  if (!instance.PreviousPlans.empty()) {
    key("previous_plans");
    appendList(out, instance.PreviousPlans, ",",
               [&](const std::vector<Node>& plan) { appendIntegers(out, plan); });
  }
  if (!instance.CourierCapacities.empty()) integers("courier_capacities", instance.CourierCapacities);
  if (!instance.StartUtilizations.empty()) integers("start_utilizations", instance.StartUtilizations);
  if (!instance.NodeDemands.empty()) integers("node_demands", instance.NodeDemands);
  out += "\n}\n";
  return {std::move(out), {}};
}

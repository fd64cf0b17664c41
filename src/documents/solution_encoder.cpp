/*
 * Writes a solution's plans, etas and etds as one compact JSON text. encodeSolution first refuses
 * times that JSON cannot express, then adds up the exact length, reserves it once and appends the
 * three lists in fixed order. listsLength and appendLists must agree on the form of every element,
 * or the reservation no longer fits. serializeSolution returns the document or the error text in
 * the same string, so a caller has to tell them apart by content.
 */
#include "documents/solution_encoder.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace {

std::size_t decimalLength(std::int64_t value) {
  // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude does not fit
  // the signed type.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // A negative value starts at 2 for its sign and first digit: -42 is divided once and gives 3.
  std::size_t length = value < 0 ? 2 : 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++length;
  }
  return length;
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest int64 text has 20 characters, so 24 suffice; to_chars adds no terminating NUL.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The shortest text that reads back as the same double; valid JSON for
// every finite value.
std::size_t formatDouble(double value, char (&digits)[32]) {
  // The shortest form of a double takes at most 24 characters. The array reference keeps sizeof at
  // 32, which a plain pointer would not.
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// Size of a list of lists as written: an empty inner list is null.
template <typename T>
std::size_t listsLength(const std::vector<std::vector<T>>& lists) {
  // Brackets and commas come first, and the empty case is split off because size() - 1 would wrap
  // around. For [[0,5,6],[1],null] this is 4, then 7, 3 and 4 are added, 18 in all.
  std::size_t length = 2 + (lists.empty() ? 0 : lists.size() - 1);
  for (const auto& list : lists) {
    if (list.empty()) {
      length += 4;
      continue;
    }
    length += 2 + list.size() - 1;
    for (const T value : list) {
      // Doubles are formatted here just to be measured, and again when appended.
      if constexpr (std::is_same_v<T, double>) {
        char digits[32];
        length += formatDouble(value, digits);
      } else {
        length += decimalLength(value);
      }
    }
  }
  return length;
}

template <typename T>
void appendLists(std::string& out, const std::vector<std::vector<T>>& lists) {
  out.push_back('[');
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Only an inner list becomes null when empty; an empty outer list is written as [].
    if (lists[i].empty()) {
      out.append("null");
      continue;
    }
    out.push_back('[');
    for (std::size_t j = 0; j < lists[i].size(); ++j) {
      if (j > 0) out.push_back(',');
      if constexpr (std::is_same_v<T, double>) {
        char digits[32];
        out.append(digits, formatDouble(lists[i][j], digits));
      } else {
        appendInteger(out, lists[i][j]);
      }
    }
    out.push_back(']');
  }
  out.push_back(']');
}

// JSON has no text for NaN or the infinities.
[[nodiscard]] Error checkFinite(const std::vector<std::vector<double>>& lists, const char* key) {
  for (const auto& list : lists) {
    for (const double value : list) {
      // to_chars would write such values as words like nan or inf, which no JSON reader has to
      // accept.
      if (!std::isfinite(value)) {
        return std::string("cannot encode ")
            .append(std::isnan(value) ? "NaN" : "an infinite number")
            .append(" in VehicleRoutingProblemSolution.")
            .append(key)
            .append(": JSON has no such number");
      }
    }
  }
  return {};
}

[[nodiscard]] Result<std::string> encodeSolution(const VehicleRoutingProblemSolution& solution) {
  // Both time lists are checked before anything is written; plans hold integers and need no check.
  if (Error error = checkFinite(solution.Etas, "etas")) return failure<std::string>(*error);
  if (Error error = checkFinite(solution.Etds, "etds")) return failure<std::string>(*error);
  static constexpr std::string_view plansKey = "{\"plans\":";
  static constexpr std::string_view etasKey = ",\"etas\":";
  static constexpr std::string_view etdsKey = ",\"etds\":";
  std::string document;
  // The final 1 is the closing brace. With three empty lists the sum is 9+2+8+2+8+2+1, or 32.
  document.reserve(plansKey.size() + listsLength(solution.Plans) + etasKey.size() +
                   listsLength(solution.Etas) + etdsKey.size() + listsLength(solution.Etds) + 1);
  document.append(plansKey);
  appendLists(document, solution.Plans);
  document.append(etasKey);
  appendLists(document, solution.Etas);
  document.append(etdsKey);
  appendLists(document, solution.Etds);
  document.push_back('}');
  return Result<std::string>{std::move(document), {}};
}

}  // namespace

std::string serializeSolution(const VehicleRoutingProblemSolution& vrpSolution) {
  try {
    auto [document, error] = encodeSolution(vrpSolution);
    return error ? std::move(*error) : std::move(document);
  } catch (const std::bad_alloc&) {
    return "out of memory while encoding the solution document";
  }
}

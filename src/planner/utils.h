#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "documents/VRP_instance.h"

inline std::int64_t Max(std::int64_t x, std::int64_t y) { return x < y ? y : x; }

// A new sequence with c at index i; i at or past the end appends, i < 0 copies only.
inline std::vector<Node> Insert(const std::vector<Node>& a, Node c, std::int64_t i) {
  std::vector<Node> result;
  if (i < 0) {
    result = a;
    return result;
  }
  result.reserve(a.size() + 1);
  const auto at = static_cast<std::size_t>(i) < a.size() ? static_cast<std::ptrdiff_t>(i)
                                                         : static_cast<std::ptrdiff_t>(a.size());
  result.insert(result.end(), a.begin(), a.begin() + at);
  result.push_back(c);
  result.insert(result.end(), a.begin() + at, a.end());
  return result;
}

#pragma once

#include <chrono>
#include <cstdint>

// Nanoseconds on the monotonic clock; only differences mean anything.
inline std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whole seconds and the nanosecond rest converted apart, then added.
inline double elapsedSeconds(std::int64_t elapsedNanoseconds) {
  return static_cast<double>(elapsedNanoseconds / 1000000000) +
         static_cast<double>(elapsedNanoseconds % 1000000000) / 1e9;
}

#pragma once

#include <cstdint>

// Scores and times are signed 64-bit and wrap in two's complement. Signed
// overflow is undefined in C++, so the arithmetic goes through uint64_t.
inline std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrappingSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t wrappingMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
// Truncating division by 2; INT64_MIN / 2 is defined, unlike INT64_MIN / -1.
inline std::int64_t halve(std::int64_t a) { return a / 2; }

// Truncation toward zero; a value outside int64 (or NaN) gives INT64_MIN,
// which is what cvttsd2si yields on x86-64, without undefined behaviour.
inline std::int64_t truncateDuration(double seconds) {
  constexpr double two63 = 9223372036854775808.0;
  if (!(seconds >= -two63 && seconds < two63)) return INT64_MIN;
  return static_cast<std::int64_t>(seconds);
}

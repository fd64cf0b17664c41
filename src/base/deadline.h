#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

// The text a planning call ends with when it passes its deadline.
inline constexpr std::string_view DeadlinePassedText = "planning stopped: its deadline passed";

// A point on the monotonic clock after which a planning call gives up. The
// planner asks between rows of trials and between deliveries; a call
// without one (the C entry point's) never reads the clock for it.
class Deadline {
 public:
  static constexpr Deadline never() { return Deadline(Never); }
  static Deadline after(std::chrono::nanoseconds wait) {
    const std::int64_t now = clockNanoseconds();
    const std::int64_t span = wait.count() < 0 ? 0 : wait.count();
    return Deadline(span > Never - now ? Never : now + span);
  }

  bool isSet() const { return at_ != Never; }
  bool passed() const { return at_ != Never && clockNanoseconds() >= at_; }

 private:
  static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
  constexpr explicit Deadline(std::int64_t at) : at_(at) {}
  static std::int64_t clockNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::int64_t at_;  // nanoseconds on the steady clock
};

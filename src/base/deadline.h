#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

// The text a planning call ends with when it passes its deadline.
inline constexpr std::string_view DeadlinePassedText = "planning stopped: its deadline passed";

// A point on the monotonic clock after which a planning call gives up, or
// a flag another thread raises to stop it sooner (a host's abort), or both.
// The planner asks between rows of trials and between deliveries; a call
// without one (the C entry point's) never reads the clock for it.
class Deadline {
 public:
  static constexpr Deadline never() { return Deadline(Never); }
  static Deadline after(std::chrono::nanoseconds wait) {
    if (wait.count() <= 0) return Deadline(Passed);
    const std::int64_t now = clockNanoseconds();
    return Deadline(wait.count() > Never - now ? Never : now + wait.count());
  }
  // This deadline, passed also once `*cancelled` is true; the flag must
  // outlive every copy of the deadline.
  Deadline orWhenRaised(const std::atomic<bool>* cancelled) const {
    Deadline deadline = *this;
    deadline.cancelled_ = cancelled;
    return deadline;
  }

  bool isSet() const { return at_ != Never || cancelled_ != nullptr; }
  bool passed() const {
    // Relaxed: the flag carries no data, and the next check sees it soon enough.
    if (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed)) return true;
    return at_ != Never && coarseClockNanoseconds() >= at_;
  }

 private:
  static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t Passed = std::numeric_limits<std::int64_t>::min();  // no wait at all
  constexpr explicit Deadline(std::int64_t at) : at_(at) {}
  // The planner asks thousands of times a call. The coarse reading of the
  // monotonic clock costs a seventh of the fine one and is never ahead of
  // it, so a deadline set on the fine one passes late by at most a tick (a
  // few milliseconds), never early.
  static std::int64_t clockNanoseconds() { return nanosecondsOf(CLOCK_MONOTONIC); }
  static std::int64_t coarseClockNanoseconds() { return nanosecondsOf(CLOCK_MONOTONIC_COARSE); }
  static std::int64_t nanosecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }

  std::int64_t at_;                               // nanoseconds on the monotonic clock
  const std::atomic<bool>* cancelled_ = nullptr;  // not owned; null: only the clock
};

#pragma once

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
    const std::int64_t now = clockNanoseconds();
    const std::int64_t span = wait.count() < 0 ? 0 : wait.count();
    return Deadline(span > Never - now ? Never : now + span);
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
    return at_ != Never && clockNanoseconds() >= at_;
  }

 private:
  static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
  constexpr explicit Deadline(std::int64_t at) : at_(at) {}
  static std::int64_t clockNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::int64_t at_;                               // nanoseconds on the steady clock
  const std::atomic<bool>* cancelled_ = nullptr;  // not owned; null: only the clock
};

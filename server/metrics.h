#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// Why a request was refused before it was planned.
enum class Rejection : std::uint8_t { Overload, Draining, TooLarge, Connections };

// The service's counters, rendered in the Prometheus text format. Endpoints
// are the routes' paths (and "other"), so a new route needs nothing here.
class Metrics {
 public:
  // Upper bounds of the planning-time buckets, in seconds; +Inf follows.
  static constexpr std::array<double, 15> PlanningBuckets = {
      0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

  void countRequest(std::string_view endpoint, int status);
  void observePlanning(std::string_view endpoint, double seconds);
  // From a request's first byte in to its answer's last byte out.
  void observeRequest(std::string_view endpoint, double seconds);
  // From a request's body read whole to a planning thread taking it.
  void observeQueueWait(std::string_view endpoint, double seconds);
  void countRejection(Rejection reason);
  void countBytesIn(std::uint64_t bytes) { bytesIn_.fetch_add(bytes, std::memory_order_relaxed); }

  // The text of GET /metrics; the gauges are read by the caller at that moment.
  std::string render(unsigned planning, unsigned queued, unsigned connections = 0) const;

 private:
  struct Histogram {
    std::array<std::uint64_t, PlanningBuckets.size()> buckets{};  // not cumulative; summed when rendered
    std::uint64_t count = 0;
    double sum = 0;
  };
  using Histograms = std::map<std::string, Histogram, std::less<>>;

  static void observe(Histograms& histograms, std::string_view endpoint, double seconds);
  static void renderHistograms(std::string& out, std::string_view name, std::string_view help,
                               const Histograms& histograms);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;
  Histograms planning_;
  Histograms requestDurations_;
  Histograms queueWaits_;
  std::array<std::uint64_t, 4> rejections_{};
  std::atomic<std::uint64_t> bytesIn_{0};
};

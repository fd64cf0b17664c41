/*
 * Collects request counts, durations and refusals and writes them out as Prometheus text. The maps
 * and the rejection array share one mutex, which the public methods here take; observe and
 * renderHistograms take no lock and rely on their caller holding it. Received bytes are an atomic
 * apart from that mutex. The three kinds of duration go through the same bucketing and the same
 * rendering, while the gauges are not stored but passed in to render.
 */
#include "metrics.h"

#include <charconv>
#include <cstddef>

namespace {

// Indexed by the numeric value of Rejection, so the order must follow the enum. A new reason needs
// a name here and a larger rejections_, or countRejection would write past that array.
constexpr std::array<std::string_view, 4> RejectionNames = {"overload", "draining", "too_large",
                                                            "connections"};

// The shortest text that reads back as the same double, as Prometheus reads it.
std::string numberText(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : "NaN";
}

// Comes once before a family's samples, even when there are none yet. The help text is written
// unescaped, so it must hold no backslash or line feed.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Label values come from the route table and status codes: nothing to escape.
void sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

}  // namespace

void Metrics::countRequest(std::string_view endpoint, int status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A pair seen for the first time starts at zero, so its series appears only once it has been
  // counted.
  ++requests_[{std::string(endpoint), status}];
}

void Metrics::observePlanning(std::string_view endpoint, double seconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  observe(planning_, endpoint, seconds);
}

void Metrics::observeRequest(std::string_view endpoint, double seconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  observe(requestDurations_, endpoint, seconds);
}

void Metrics::observeQueueWait(std::string_view endpoint, double seconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  observe(queueWaits_, endpoint, seconds);
}

void Metrics::observe(Histograms& histograms, std::string_view endpoint, double seconds) {
  // std::less<> lets the map be searched by string_view; a string is built only for an endpoint's
  // first observation.
  auto found = histograms.find(endpoint);
  if (found == histograms.end()) found = histograms.emplace(std::string(endpoint), Histogram{}).first;
  Histogram& histogram = found->second;
  // Bounds are inclusive: 0.005 s stops at index 2, as does 0.003 s. A value above 60 s fits no
  // bucket and is kept only in count and sum.
  std::size_t bucket = 0;
  while (bucket < PlanningBuckets.size() && seconds > PlanningBuckets[bucket]) ++bucket;
  if (bucket < PlanningBuckets.size()) ++histogram.buckets[bucket];
  ++histogram.count;
  histogram.sum += seconds;
}

void Metrics::countRejection(Rejection reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++rejections_[static_cast<std::size_t>(reason)];
}

std::string Metrics::render(unsigned planning, unsigned queued, unsigned connections) const {
  std::string out;
  // Held until the text is complete, so the counters and histograms agree with one another;
  // threads that count wait meanwhile.
  const std::lock_guard<std::mutex> lock(mutex_);

  family(out, "insertion_plan_server_requests_total", "counter",
         "Requests answered, by endpoint and status.");
  for (const auto& [key, count] : requests_) {
    const std::string labels = "endpoint=\"" + key.first + "\",status=\"" + std::to_string(key.second) + "\"";
    sample(out, "insertion_plan_server_requests_total", labels, std::to_string(count));
  }

  renderHistograms(out, "insertion_plan_server_planning_seconds",
                   "Seconds a request spent planning or explaining, once it held a thread.", planning_);
  renderHistograms(out, "insertion_plan_server_request_duration_seconds",
                   "Seconds from a request's first byte in to its answer's last byte out.",
                   requestDurations_);
  renderHistograms(out, "insertion_plan_server_queue_wait_seconds",
                   "Seconds a request read whole waited for a planning thread.", queueWaits_);

  family(out, "insertion_plan_server_requests_in_flight", "gauge", "Requests planning now.");
  sample(out, "insertion_plan_server_requests_in_flight", "", std::to_string(planning));
  family(out, "insertion_plan_server_requests_queued", "gauge",
         "Requests admitted and not planning yet: reading their body or waiting for a thread.");
  sample(out, "insertion_plan_server_requests_queued", "", std::to_string(queued));

  family(out, "insertion_plan_server_open_connections", "gauge",
         "Client connections open now, the reserved lane's among them.");
  sample(out, "insertion_plan_server_open_connections", "", std::to_string(connections));

  family(out, "insertion_plan_server_requests_rejected_total", "counter",
         "Requests refused before planning, by reason.");
  // Reasons not met yet are written as 0, so these series exist from the first scrape, unlike the
  // request counts.
  for (std::size_t i = 0; i < RejectionNames.size(); ++i) {
    sample(out, "insertion_plan_server_requests_rejected_total",
           std::string("reason=\"").append(RejectionNames[i]).append("\""), std::to_string(rejections_[i]));
  }

  family(out, "insertion_plan_server_received_bytes_total", "counter",
         "Bytes received from clients, heads and bodies, as sent (compressed bodies compressed).");
  sample(out, "insertion_plan_server_received_bytes_total", "",
         std::to_string(bytesIn_.load(std::memory_order_relaxed)));
  return out;
}

void Metrics::renderHistograms(std::string& out, std::string_view name, std::string_view help,
                               const Histograms& histograms) {
  family(out, name, "histogram", help);
  const std::string bucketName = std::string(name) + "_bucket";
  for (const auto& [endpoint, histogram] : histograms) {
    const std::string endpointLabel = "endpoint=\"" + endpoint + "\"";
    // Each le value counts everything at or below its bound. With 0.003, 0.004 and 0.03 observed,
    // le=0.005, 0.01 and 0.025 show 2, and le=0.05 upward shows 3.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < PlanningBuckets.size(); ++i) {
      cumulative += histogram.buckets[i];
      sample(out, bucketName, endpointLabel + ",le=\"" + numberText(PlanningBuckets[i]) + "\"",
             std::to_string(cumulative));
    }
    // Taken from count, not cumulative, because durations above the last bound are in no bucket.
    sample(out, bucketName, endpointLabel + ",le=\"+Inf\"", std::to_string(histogram.count));
    sample(out, std::string(name) + "_sum", endpointLabel, numberText(histogram.sum));
    sample(out, std::string(name) + "_count", endpointLabel, std::to_string(histogram.count));
  }
}

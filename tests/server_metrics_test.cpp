/*
 * Feeds known events to a Metrics object or an AccessRecord and checks the text that comes out.
 * Metrics gathers state through its observe and count calls, and render then writes all of it,
 * together with the two gauge values passed to it. Those checks look for whole lines, so the order
 * of metric families is free, while the access log line is compared in full.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "access_log.h"
#include "metrics.h"

namespace {

// A match must be a complete line: it starts after a newline or at the very start of the text, and
// ends with a newline. So "x 1" is not found inside "x 10". The rfind with position 0 can match
// only at the start.
bool hasLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

TEST(Metrics, HistogramBucketsAreCumulativeWithSumAndCount) {
  Metrics metrics;
  // Two samples are at most 0.001, none lie between that and 0.0025, two more are at most 0.005,
  // and 100.0 exceeds the 60 bound, so only +Inf counts it. The sum is 0.0005 + 0.001 + 0.003 +
  // 0.003 + 100 = 100.0075.
  for (const double seconds : {0.0005, 0.001, 0.003, 0.003, 100.0}) metrics.observePlanning("/plan", seconds);
  const std::string text = metrics.render(0, 0);
  EXPECT_TRUE(hasLine(text, "# TYPE insertion_plan_server_planning_seconds histogram"));
  // A value on a bound falls in that bucket (le means at most).
  EXPECT_TRUE(
      hasLine(text, R"(insertion_plan_server_planning_seconds_bucket{endpoint="/plan",le="0.001"} 2)"));
  EXPECT_TRUE(
      hasLine(text, R"(insertion_plan_server_planning_seconds_bucket{endpoint="/plan",le="0.0025"} 2)"));
  EXPECT_TRUE(
      hasLine(text, R"(insertion_plan_server_planning_seconds_bucket{endpoint="/plan",le="0.005"} 4)"));
  EXPECT_TRUE(hasLine(text, R"(insertion_plan_server_planning_seconds_bucket{endpoint="/plan",le="60"} 4)"));
  EXPECT_TRUE(
      hasLine(text, R"(insertion_plan_server_planning_seconds_bucket{endpoint="/plan",le="+Inf"} 5)"));
  EXPECT_TRUE(hasLine(text, R"(insertion_plan_server_planning_seconds_count{endpoint="/plan"} 5)"));
  EXPECT_TRUE(hasLine(text, R"(insertion_plan_server_planning_seconds_sum{endpoint="/plan"} 100.0075)"));
}

TEST(Metrics, CountsRequestsRejectionsBytesAndGauges) {
  Metrics metrics;
  metrics.countRequest("/plan", 200);
  metrics.countRequest("/plan", 200);
  metrics.countRequest("other", 404);
  // Draining and connections are never counted here, yet their lines are expected with 0: each
  // reason is rendered from the start.
  metrics.countRejection(Rejection::Overload);
  metrics.countRejection(Rejection::TooLarge);
  metrics.countRejection(Rejection::TooLarge);
  metrics.countBytesIn(1000);
  metrics.countBytesIn(24);
  // Different numbers for in flight (3) and queued (7) make swapped arguments show up.
  const std::string text = metrics.render(3, 7);
  for (const char* line : {
           R"(insertion_plan_server_requests_total{endpoint="/plan",status="200"} 2)",
           R"(insertion_plan_server_requests_total{endpoint="other",status="404"} 1)",
           R"(insertion_plan_server_requests_rejected_total{reason="overload"} 1)",
           R"(insertion_plan_server_requests_rejected_total{reason="draining"} 0)",
           R"(insertion_plan_server_requests_rejected_total{reason="too_large"} 2)",
           R"(insertion_plan_server_requests_rejected_total{reason="connections"} 0)",
           "insertion_plan_server_received_bytes_total 1024",
           "insertion_plan_server_requests_in_flight 3",
           "insertion_plan_server_requests_queued 7",
       }) {
    EXPECT_TRUE(hasLine(text, line)) << line;
  }
  // Every family is declared once, before its samples.
  for (const char* name : {"requests_total", "planning_seconds", "requests_in_flight", "requests_queued",
                           "requests_rejected_total", "received_bytes_total"}) {
    // The trailing space ends the name, so a longer name with the same beginning does not match.
    const std::string help = std::string("# HELP insertion_plan_server_") + name + " ";
    EXPECT_NE(text.find(help), std::string::npos) << name;
    // Equal first and last positions mean one occurrence. Both would also be equal if the text
    // were absent, which the check above excludes.
    EXPECT_EQ(text.find(help), text.rfind(help)) << name;
  }
}

TEST(AccessLog, OneJsonLineWithTheRecordsFields) {
  AccessRecord record;
  record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555800123));
  record.remote = "127.0.0.1:40000";
  record.method = "POST";
  // The quote must come out escaped, and the byte 0xff, which is not valid UTF-8, as a question
  // mark.
  record.path = "/pl\"an\xff";
  record.status = 200;
  record.bytesIn = 690;
  record.bytesOut = 45;
  record.seconds = 0.0125;
  // Two microseconds still show with six fixed decimals, not as 2e-06.
  record.queueSeconds = 0.000002;
  EXPECT_EQ(accessLogLine(record),
            R"({"time": "2024-05-01T09:30:00.123Z", "remote": "127.0.0.1:40000", "method": "POST", )"
            R"("path": "/pl\"an?", "status": 200, "bytes_in": 690, "bytes_out": 45, "seconds": 0.012500, )"
            R"("queue_seconds": 0.000002})");
}

}  // namespace

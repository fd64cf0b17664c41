#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// One answered request, as its access-log line tells it.
struct AccessRecord {
  std::chrono::system_clock::time_point time;  // when the request's first byte arrived
  std::string_view remote;                     // the client's address and port
  std::string_view method;
  std::string_view path;
  int status = 0;
  std::uint64_t bytesIn = 0;   // head and body as received
  std::uint64_t bytesOut = 0;  // the answer's head and body, as far as they were sent
  double seconds = 0;          // from the first byte in to the last byte out
  double queueSeconds = 0;     // waiting for a planning thread
};

// The record as one JSON object on one line, without the line feed:
// {"time": "2024-05-01T09:30:00.123Z", "remote": ..., "method": "POST", ...}.
// Bytes of the path or method that are not UTF-8 become '?'.
std::string accessLogLine(const AccessRecord& record);

// A time as UTC in RFC 3339 form with milliseconds.
std::string utcTimeText(std::chrono::system_clock::time_point time);

// The seconds with microseconds, as JSON writes a number: "0.012345".
std::string secondsText(double seconds);

#pragma once

// The library's two log lines, as tests read them back.

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "boundary/log_line.h"

// "insertion finished in " and the seconds in their shortest form: reading
// them back and formatting again gives the same text.
inline bool isFinishedLine(const std::string& line) {
  const std::string_view prefix = "insertion finished in ";
  if (line.rfind(prefix, 0) != 0) return false;
  const std::string seconds = line.substr(prefix.size());
  double value = -1;
  const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  return ec == std::errc{} && end == seconds.data() + seconds.size() && value >= 0 &&
         formatSeconds(value) == seconds;
}

// The lines of what a call wrote, without their newlines.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Either of the two lines.
inline bool isWholeLogLine(const std::string& line) {
  return line == "insertion started" || isFinishedLine(line);
}

// The lines a call hands its sink, in order.
struct RecordedLog {
  std::vector<std::string> lines;

  LogSink sink() {
    return LogSink(
        [](void* context, std::string_view line) {
          static_cast<RecordedLog*>(context)->lines.emplace_back(line);
        },
        this);
  }
};

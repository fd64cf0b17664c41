/*
 * Renders one finished request's record as a single line of JSON. accessLogLine opens a one-line
 * object over a local string, adds the members in a fixed order and closes it, taking its time and
 * durations from the two formatters above it.
 */
#include "access_log.h"

#include <time.h>

#include <cstdio>

#include "base/text.h"
#include "json/json_writer.h"

std::string utcTimeText(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Splits the count: 1714555800123 ms gives 1714555800 whole seconds for gmtime_r, and the
  // remainder 123 is printed as ".123".
  const time_t seconds = static_cast<time_t>(sinceEpoch / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];  // room for any int the fields could hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(sinceEpoch % 1000));
  return text;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds < 0 ? 0.0 : seconds);
  return text;
}

std::string accessLogLine(const AccessRecord& record) {
  std::string line;
  JsonObject object = JsonObject::oneLine(line);
  object.text("time", utcTimeText(record.time));
  object.text("remote", wellFormedUtf8(record.remote));
  object.text("method", wellFormedUtf8(record.method));
  object.text("path", wellFormedUtf8(record.path));
  object.integer("status", record.status);
  object.integer("bytes_in", static_cast<std::int64_t>(record.bytesIn));
  object.integer("bytes_out", static_cast<std::int64_t>(record.bytesOut));
  // Only the name goes through the object; the number is appended straight to the string it writes
  // into, so the two steps must stay adjacent.
  object.key("seconds");
  line += secondsText(record.seconds);
  object.key("queue_seconds");
  line += secondsText(record.queueSeconds);
  object.close();
  return line;
}

/*
 * Builds Prometheus text about the running process out of several /proc sources. Small helpers
 * load a file, cut it into fields and parse numbers, and one writer appends each figure with its
 * HELP and TYPE lines. Each source has its own check, so one that cannot be read does not hold
 * back the others.
 */
#include "process_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, which the callers' checks then turn into a
// missing figure.
std::string fileText(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale.
std::string numberText(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : "NaN";
}

void gauge(std::string& out, std::string_view name, std::string_view type, std::string_view help,
           double value) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  out.append(name).append(" ").append(numberText(value)).append("\n");
}

// The fields of /proc/self/stat after the command name, which may hold
// spaces and parentheses: fields[0] is the state (field 3 in proc(5)).
std::vector<std::string_view> statFields(std::string_view stat) {
  std::vector<std::string_view> fields;
  // The last ')' ends the name even if the name holds one: "7 (a) b) S 1" leaves "S" and "1".
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  stat.remove_prefix(close + 1);
  while (!stat.empty()) {
    while (!stat.empty() && stat.front() == ' ') stat.remove_prefix(1);
    const std::size_t space = stat.find(' ');
    fields.push_back(stat.substr(0, space));
    if (space == std::string_view::npos) break;
    stat.remove_prefix(space + 1);
  }
  return fields;
}

// Parsing stops at the first character that cannot belong to the number, so "250 30" gives 250;
// text with no number gives 0.
double number(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The boot time in seconds since the epoch, from /proc/stat's btime line.
double bootTime() {
  std::istringstream stat(fileText("/proc/stat"));
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0) return number(std::string_view(line).substr(6));
  }
  return 0;
}

}  // namespace

std::string processMetricsText() {
  std::string out;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Kept in a named string because the fields are views into it.
  const std::string stat = fileText("/proc/self/stat");
  const std::vector<std::string_view> fields = statFields(stat);
  // utime, stime and starttime are fields 14, 15 and 22 of proc(5); fields[0] is field 3.
  if (fields.size() > 19 && ticks > 0) {
    // Clock ticks become seconds: 250 user and 50 system ticks at 100 a second give 3.
    gauge(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
          (number(fields[11]) + number(fields[12])) / ticks);
    // 0 means that no boot time was found; the CPU figure above stays.
    const double boot = bootTime();
    if (boot > 0) {
      gauge(out, "process_start_time_seconds", "gauge",
            "Start time of the process since unix epoch in seconds.", boot + number(fields[19]) / ticks);
    }
  }
  const std::string statm = fileText("/proc/self/statm");
  const std::size_t space = statm.find(' ');
  if (space != std::string::npos) {
    // The second field counts resident pages, hence the product with the page size below.
    const double pages = number(std::string_view(statm).substr(space + 1));
    gauge(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
          pages * static_cast<double>(sysconf(_SC_PAGESIZE)));
  }
  if (DIR* directory = opendir("/proc/self/fd")) {
    std::uint64_t open = 0;
    while (const dirent* entry = readdir(directory)) {
      // Skips "." and "..", which are not descriptors.
      if (entry->d_name[0] != '.') ++open;
    }
    closedir(directory);
    gauge(out, "process_open_fds", "gauge", "Number of open file descriptors.",
          static_cast<double>(open > 0 ? open - 1 : 0));  // less the one reading the folder
  }
  return out;
}

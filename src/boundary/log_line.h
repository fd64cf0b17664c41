#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a planning call writes its log lines, one line at a time, without
// its line feed. A function and its context rather than a virtual base: a
// front end aims the lines anywhere (a file, a socket, a host's logger)
// without moving fd 1 under the other threads of its process.
class LogSink {
 public:
  using WriteLine = void (*)(void* context, std::string_view line);
  constexpr LogSink(WriteLine writeLine, void* context) : writeLine_(writeLine), context_(context) {}
  void write(std::string_view line) const { writeLine_(context_, line); }

 private:
  WriteLine writeLine_;
  void* context_;
};

// Whole lines on fd 1, as writeLogLine writes them: the library's own log.
LogSink standardOutputLog();
// Whole lines on fd 2, under the same lock: for a front end whose standard
// output carries the result.
LogSink standardErrorLog();
// Drops every line.
LogSink noLog();
// Appends each line to `lines`, which must outlive the sink: for a front end
// that hands the lines to its host once the call is over.
LogSink collectedLog(std::vector<std::string>& lines);

// Where a binding's host asked for the lines: fd 1, fd 2, nowhere, or kept
// for the host to take once the call is over (a host's callback cannot run
// on the thread that plans).
enum class LogMode : std::uint8_t { StandardOutput, StandardError, Off, Collect };
// The sink for `mode`; Collect appends to `lines`, which must outlive it.
LogSink logSinkFor(LogMode mode, std::vector<std::string>& lines);

// Hands `line` plus a line feed to file descriptor 1 in one write, under a
// process-wide lock so that concurrent calls interleave only whole lines.
// Errors are ignored; a reader that has gone away raises no SIGPIPE.
void writeLogLine(std::string_view line);

// The shortest text that reads back as the same double: plain decimals for
// decimal exponents -4 to 5 ("12", "0.25", "0.0001"), else exponent form
// with at least two exponent digits ("4.5e-05", "1.2345675e+06").
std::string formatSeconds(double seconds);

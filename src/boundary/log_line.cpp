#include "boundary/log_line.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace {

// The one piece of process-wide state: whole lines, one writer at a time,
// whichever descriptor the lines go to.
std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

void writeWhole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // closed descriptor, full disk, broken pipe: ignored
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// SIGPIPE is blocked on this thread around the write, and one that the
// write raised is consumed before the mask is restored, so a host that
// left the signal at its default is not killed by a reader gone away.
void writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t sigpipeOnly;
  sigemptyset(&sigpipeOnly);
  sigaddset(&sigpipeOnly, SIGPIPE);

  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

  sigset_t previousMask;
  const bool blocked = pthread_sigmask(SIG_BLOCK, &sigpipeOnly, &previousMask) == 0;
  const int savedErrno = errno;
  writeWhole(fd, data, size);
  if (blocked) {
    if (!wasPending) {
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&sigpipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  }
  errno = savedErrno;
}

// `line` plus a line feed in one write, under the lock.
void writeWholeLine(int fd, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  const std::lock_guard<std::mutex> guard(logLock());
  writeWithoutSigpipe(fd, whole.data(), whole.size());
}

}  // namespace

void writeLogLine(std::string_view line) { writeWholeLine(1, line); }

LogSink standardOutputLog() {
  return LogSink([](void*, std::string_view line) { writeWholeLine(1, line); }, nullptr);
}

LogSink standardErrorLog() {
  return LogSink([](void*, std::string_view line) { writeWholeLine(2, line); }, nullptr);
}

LogSink noLog() {
  return LogSink([](void*, std::string_view) {}, nullptr);
}

LogSink collectedLog(std::vector<std::string>& lines) {
  return LogSink(
      [](void* context, std::string_view line) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(line);
      },
      &lines);
}

LogSink logSinkFor(LogMode mode, std::vector<std::string>& lines) {
  switch (mode) {
    case LogMode::StandardOutput:
      return standardOutputLog();
    case LogMode::StandardError:
      return standardErrorLog();
    case LogMode::Off:
      return noLog();
    case LogMode::Collect:
      break;
  }
  return collectedLog(lines);
}

std::string formatSeconds(double seconds) {
  if (seconds == 0) return "0";
  // Shortest round-trip digits in exponent form, e.g. "-1.2345675e+06".
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const auto ePosition = text.find('e');
  if (ePosition == std::string_view::npos) return std::string(text);  // inf or nan
  const int exponent = std::atoi(std::string(text.substr(ePosition + 1)).c_str());
  if (exponent < -4 || exponent > 5) return std::string(text);

  std::string_view mantissa = text.substr(0, ePosition);
  std::string result;
  if (mantissa.front() == '-') {
    result.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits.push_back(c);
  if (exponent < 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-exponent - 1), '0');
    result += digits;
  } else {
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      result += digits;
      result.append(integerDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, integerDigits);
      result.push_back('.');
      result.append(digits, integerDigits);
    }
  }
  return result;
}

/*
 * Turns the command line into ServerOptions, or into the text of the first usage error met. One
 * pass reads the arguments left to right, and a number is accepted only when its text is consumed
 * to the last character. Thread, queue and connection counts stay optional until the pass ends,
 * because the defaults of the later ones are computed from the earlier; so --queue may come before
 * --threads.
 */
#include "options.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"

namespace {

// The largest count of threads, queue places or connections taken: far
// beyond any machine, small enough that their sums stay in range.
constexpr std::uint64_t MaxCount = 1u << 20;
constexpr double MaxSeconds = 7 * 24 * 3600.0;

// Unsigned from_chars takes no sign and no leading space, and reports overflow. The end check
// refuses trailing text such as 8x, and an empty text fails as no number.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seconds as a decimal ("30", "0.5"), above 0, at most a week.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // Written as a negation so that NaN, which from_chars reads from nan, is refused too; infinity
  // fails the upper bound.
  if (!(seconds > 0) || seconds > MaxSeconds) return std::nullopt;
  // Rounded up so that a tiny positive value does not become zero: 0.0001 s gives 1 ms.
  const auto milliseconds = static_cast<std::int64_t>(std::ceil(seconds * 1000));
  return std::chrono::milliseconds(milliseconds);
}

// HOST:PORT, the host in brackets for IPv6.
Error parseListen(std::string_view text, ServerOptions& options) {
  // The last colon separates the port, so an IPv6 host keeps its own: [::1]:8080 splits into [::1]
  // and 8080, and the host is stored as ::1.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return cat("--listen ", text, " is not HOST:PORT");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = parseCount(text.substr(colon + 1));
  // The host can be empty here when it was only []. The range check must precede the narrowing to
  // 16 bits; port 0 passes.
  if (host.empty() || !port || *port > 65535) return cat("--listen ", text, " is not HOST:PORT");
  options.host = std::string(host);
  options.port = static_cast<std::uint16_t>(*port);
  return {};
}

}  // namespace

unsigned availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's mask is larger than cpu_set_t; the hardware count then stands in, or 1
  // when that is reported as 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

Result<ServerOptions> parseServerOptions(int argc, const char* const* argv, unsigned processors) {
  ServerOptions options;
  // Empty means not given, which a plain number could not tell from the valid --queue 0.
  std::optional<std::uint64_t> threads;
  std::optional<std::uint64_t> queue;
  std::optional<std::uint64_t> connections;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      // Does not end the pass: a faulty argument further on still makes the whole result a usage
      // error.
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    if (i + 1 >= argc) {
      // Only chooses the wording of the error. An option added to the chain below belongs in this
      // list too, or as the last argument it would be called unknown.
      const bool known = argument == "--listen" || argument == "--threads" || argument == "--queue" ||
                         argument == "--max-body" || argument == "--timeout" ||
                         argument == "--plan-timeout" || argument == "--idle-timeout" ||
                         argument == "--connections" || argument == "--trusted-proxy";
      return failure<ServerOptions>(known ? cat("option ", argument, " needs a value")
                                          : cat("unknown option ", argument));
    }
    const std::string_view value = argv[++i];
    auto count = [&](std::optional<std::uint64_t>& target, std::uint64_t least) -> Error {
      target = parseCount(value);
      if (!target || *target < least || *target > MaxCount) {
        return cat("option ", argument, " takes a whole number from ", std::to_string(least), " to ",
                   std::to_string(MaxCount), ", not ", value);
      }
      return {};
    };
    auto seconds = [&](std::chrono::milliseconds& target) -> Error {
      const auto parsed = parseSeconds(value);
      if (!parsed) return cat("option ", argument, " takes seconds above 0 and at most a week, not ", value);
      target = *parsed;
      return {};
    };
    Error error;
    if (argument == "--listen") {
      error = parseListen(value, options);
    } else if (argument == "--threads") {
      error = count(threads, 1);
    } else if (argument == "--queue") {
      error = count(queue, 0);
    } else if (argument == "--connections") {
      error = count(connections, 1);
    } else if (argument == "--max-body") {
      const auto bytes = parseCount(value);
      if (bytes && *bytes > 0) {
        options.maxBody = *bytes;
      } else {
        error = cat("option --max-body takes a whole number of bytes above 0, not ", value);
      }
    } else if (argument == "--timeout") {
      error = seconds(options.timeout);
    } else if (argument == "--plan-timeout") {
      error = seconds(options.planTimeout);
    } else if (argument == "--trusted-proxy") {
      if (value.empty()) {
        error = cat("option --trusted-proxy takes an address, not an empty text");
      } else {
        // Repeats add up here, whereas a repeated option of another kind keeps its last value.
        options.trustedProxies.emplace_back(value);
      }
    } else if (argument == "--idle-timeout") {
      error = seconds(options.idleTimeout);
    } else {
      error = cat("unknown option ", argument);
    }
    if (error) return failure<ServerOptions>(std::move(*error));
  }
  options.threads = static_cast<unsigned>(threads.value_or(processors > 0 ? processors : 1));
  options.queue = static_cast<unsigned>(queue.value_or(options.threads));
  // Computed in 64 bits. 4 threads and 4 queue places give 32, raised to 64; 16 and 16 give 128.
  // With both at MaxCount it is 8388608, which still fits unsigned.
  const std::uint64_t fourTimes = 4 * (std::uint64_t{options.threads} + options.queue);
  options.connections = static_cast<unsigned>(connections.value_or(fourTimes > 64 ? fourTimes : 64));
  return {std::move(options), {}};
}

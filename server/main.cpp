// insertion-plan-server: the planner over HTTP. Serves until SIGTERM or
// SIGINT, then drains: no new connection is taken, /readyz turns false and
// work gets 503 on those still open, admitted requests finish, and the
// process exits 0, or 1 when --timeout passed first.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "access_log.h"
#include "boundary/log_line.h"
#include "json/json_writer.h"
#include "options.h"
#include "planning_server.h"

#ifndef INSERTION_PLAN_SERVER_VERSION
#define INSERTION_PLAN_SERVER_VERSION "unknown"
#endif

namespace {

constexpr int ExitSuccess = 0;  // a drain that finished, --help, --version
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// A line of the server's own on standard error, beside the access log:
// {"time": ..., "event": ..., and the members `fill` adds}.
template <typename Fill>
void event(std::string_view name, Fill fill) {
  std::string line;
  JsonObject object = JsonObject::oneLine(line);
  object.text("time", utcTimeText(std::chrono::system_clock::now()));
  object.text("event", name);
  fill(object);
  object.close();
  standardErrorLog().write(line);
}

// The signals that end the server, taken by sigtimedwait on the main thread
// only: blocked before any other thread starts, so every thread inherits the mask.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// The next stop signal, or 0 when `wait` passed without one.
int nextSignal(const sigset_t& signals, std::chrono::milliseconds wait) {
  const timespec timeout{static_cast<time_t>(wait.count() / 1000),
                         static_cast<long>(wait.count() % 1000) * 1000000};
  const int signal = sigtimedwait(&signals, nullptr, &timeout);
  return signal > 0 ? signal : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Named, not bound: clang 14 cannot capture a structured binding in a lambda.
  auto parsed = parseServerOptions(argc, argv, availableProcessors());
  const auto& options = parsed.value;
  const auto& usageError = parsed.error;
  if (usageError) {
    std::cerr << "insertion-plan-server: " << *usageError << "\n" << ServerUsage;
    return ExitUsage;
  }
  if (options.help) {
    std::cout << ServerUsage;
    return ExitSuccess;
  }
  if (options.version) {
    std::cout << "insertion-plan-server " << INSERTION_PLAN_SERVER_VERSION << "\n";
    return ExitSuccess;
  }

  // Each connection is a descriptor: thousands of slow ones must not run
  // the process out of them, so take what the hard limit allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Writes to a client gone away fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PlanningServer server(options);
  const int port = server.bindListener();
  if (port < 0) {
    std::cerr << "insertion-plan-server: cannot listen on " << options.host << ":" << options.port << "\n";
    return ExitFailed;
  }
  const bool v6 = options.host.find(':') != std::string::npos;
  const std::string address = (v6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port);
  event("listening", [&](JsonObject& object) {
    object.text("address", address);
    object.text("version", INSERTION_PLAN_SERVER_VERSION);
    object.integer("threads", options.threads);
    object.integer("queue", options.queue);
    object.integer("connections", options.connections);
    object.integer("max_body", static_cast<std::int64_t>(options.maxBody));
  });

  std::atomic<bool> served{false};
  bool serveFailed = false;
  std::thread serving([&] {
    serveFailed = !server.serve();
    served = true;
  });

  int signal = 0;
  while (signal == 0 && !served) signal = nextSignal(signals, std::chrono::milliseconds(200));
  if (served) {
    // The listening socket failed under us.
    serving.join();
    event("stopped", [&](JsonObject& object) { object.boolean("listener_failed", serveFailed); });
    return ExitFailed;
  }

  event("draining",
        [&](JsonObject& object) { object.text("signal", signal == SIGINT ? "SIGINT" : "SIGTERM"); });
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  server.drain();
  bool cut = false;
  while (!served && !cut) {
    // The bound passed, or a second signal asks to stop now.
    cut = std::chrono::steady_clock::now() >= deadline ||
          nextSignal(signals, std::chrono::milliseconds(20)) != 0;
  }
  if (cut) {
    event("stopped", [](JsonObject& object) { object.boolean("drained", false); });
    // Requests still running are abandoned: their threads are not joined.
    std::_Exit(ExitFailed);
  }
  serving.join();
  event("stopped", [](JsonObject& object) { object.boolean("drained", true); });
  return ExitSuccess;
}

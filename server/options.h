#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

// What insertion-plan-server is started with; every member has its default.
struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: any free port, reported on the "listening" line
  unsigned threads = 1;       // plans at once; parseServerOptions defaults it to the processors
  unsigned queue = 1;         // admitted requests waiting for a thread; defaults to `threads`
  unsigned connections = 64;  // connections served at once; defaults to max(64, 4 * (threads + queue))
  std::uint64_t maxBody = std::uint64_t{64} << 20;  // bytes of a request body, after decompression
  std::chrono::milliseconds timeout{30'000};        // a request's arrival, an answer's departure, the drain
  std::chrono::milliseconds planTimeout{20'000};    // one plan's run
  std::chrono::milliseconds idleTimeout{5'000};     // a keep-alive connection without a request
  std::vector<std::string> trustedProxies;          // peers whose X-Forwarded-For names the client in the log
  bool help = false;
  bool version = false;
};

inline constexpr const char* ServerUsage =
    "usage: insertion-plan-server [--listen HOST:PORT] [--threads N] [--queue N]\n"
    "                             [--max-body BYTES] [--timeout SECONDS]\n"
    "                             [--plan-timeout SECONDS] [--idle-timeout SECONDS]\n"
    "                             [--connections N] [--trusted-proxy ADDRESS]...\n"
    "\n"
    "Serves the planner over HTTP/1.1:\n"
    "  POST /plan      the solution document for the instance document in the body\n"
    "  POST /explain   the explanation document (?solution=inline: of the plans in the body)\n"
    "  POST /check     the findings of the check on the document in the body\n"
    "  POST /decisions why each delivery went where it did (?alternatives=N: the\n"
    "                  N best other couriers of each)\n"
    "  GET  /healthz   alive; GET /readyz: taking work; GET /version; GET /metrics\n"
    "The four GET endpoints are answered outside admission and the connection\n"
    "limit. Access-log lines (JSON) go to standard error, the planner's own log\n"
    "lines to standard output.\n"
    "\n"
    "  --listen HOST:PORT      address to listen on (default 127.0.0.1:8080; port 0\n"
    "                          picks a free one; [::1]:8080 for IPv6)\n"
    "  --threads N             plans run at once (default: the processors this\n"
    "                          process may run on)\n"
    "  --queue N               requests admitted beyond those to wait for a thread\n"
    "                          (default: --threads); beyond that 503, the body read\n"
    "                          and the connection kept\n"
    "  --max-body BYTES        largest request body, also after decompression\n"
    "                          (default 67108864); a larger one gets 413\n"
    "  --timeout SECONDS       a request must arrive whole, and its answer be taken,\n"
    "                          within this (default 30); also bounds the drain on\n"
    "                          SIGTERM or SIGINT\n"
    "  --plan-timeout SECONDS  a plan running longer is stopped with 504 (default 20)\n"
    "  --idle-timeout SECONDS  a keep-alive connection without a request is closed\n"
    "                          after this (default 5)\n"
    "  --connections N         connections served at once (default: 4 x (threads +\n"
    "                          queue), at least 64); one more is served one request,\n"
    "                          which must arrive within 2 seconds, and is closed\n"
    "  --trusted-proxy ADDRESS a balancer's address: the access log names the client\n"
    "                          its X-Forwarded-For gives (repeat for several)\n"
    "  -h, --help              show this text\n"
    "  --version               show the version\n"
    "\n"
    "exit status: 0 after a drain that finished, 1 when the drain was cut short or\n"
    "the address cannot be listened on, 2 usage error\n";

// The options, or the reason for a usage error. `processors` is the default
// of --threads.
[[nodiscard]] Result<ServerOptions> parseServerOptions(int argc, const char* const* argv,
                                                       unsigned processors);

// The processors this process may run on (its affinity), at least 1.
unsigned availableProcessors();

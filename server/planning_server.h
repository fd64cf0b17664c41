#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "admission.h"
#include "metrics.h"
#include "options.h"
#include "planning_workers.h"

class Connection;

// An answer's status and body; bodies are JSON unless said otherwise.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string headers;  // more header lines, each ending in CRLF
};

// What a handler sees of a request: its query and its body, read whole
// (and inflated) within --max-body. The body holds no NUL and one follows
// it, so that the core reads it as the C text it takes.
struct RequestView {
  std::string_view query;
  const char* body;
  std::string_view path = {};
  std::size_t bodySize = 0;                      // the body's bytes, its NUL not counted
  std::size_t threads = 0;                       // a plan's threads, its own included; 0: every core
  class MatrixReadAhead* matrixAhead = nullptr;  // the body's matrix, read while it arrived
};

// Which lane a route is served in. Work is admitted against --threads and
// --queue, gets the request body and runs on a planning thread; the admin
// lane answers from memory on the I/O thread, outside admission and the
// connection limit, so that probes and scrapes are answered however busy the
// planners are.
enum class Lane : std::uint8_t { Work, Admin };

// The routes, one line each: a path names its endpoint in the metrics.
struct Route {
  std::string_view method;  // GET also answers HEAD
  std::string_view path;
  Lane lane;
  Answer (*handle)(class PlanningServer& server, const RequestView& request);
  bool prefix = false;      // the path ends in '/' and names every path under it
  bool readsAhead = false;  // a large body goes to a planning thread as it arrives (see MatrixReadAhead)
};

// The planner over HTTP/1.1 on Boost.Beast's parser and Boost.Asio's
// sockets: a few I/O threads carry every connection (an open or slow one
// costs a socket and a buffer, not a thread), the planning threads run the
// admitted work.
class PlanningServer {
 public:
  explicit PlanningServer(const ServerOptions& options);
  ~PlanningServer();
  PlanningServer(const PlanningServer&) = delete;
  PlanningServer& operator=(const PlanningServer&) = delete;

  // Binds the listening socket: the port it got, or -1 when it cannot.
  int bindListener();
  // Accepts and serves until drain(); returns once every connection and
  // every admitted request is done.
  bool serve();

  // Stops taking work: the listening socket closes (a balancer sees the
  // connection refused and sends elsewhere), idle connections close, and a
  // request that still comes on an open connection gets 503 for work and
  // {"ready": false} from /readyz. Admitted requests finish; serve() returns
  // after the last of them. Safe from any thread.
  void drain();

  static std::span<const Route> routes();
  static const Route* findRoute(std::string_view path);

  const ServerOptions& options() const { return options_; }
  Admission& admission() { return admission_; }
  Metrics& metrics() { return metrics_; }
  PlanningWorkers& workers() { return workers_; }
  bool draining() const { return draining_; }
  bool trusted(std::string_view peerAddress) const;

  // Connections register while they are open, so that a drain reaches the idle ones.
  void opened(const std::shared_ptr<Connection>& connection);
  void closed(const Connection* connection, bool reservedLane);
  unsigned openConnections() const;

 private:
  void accept();
  void admit(boost::asio::ip::tcp::socket socket);

  static Answer plan(PlanningServer& server, const RequestView& request);
  static Answer explain(PlanningServer& server, const RequestView& request);
  static Answer check(PlanningServer& server, const RequestView& request);
  static Answer decisions(PlanningServer& server, const RequestView& request);
  static Answer timeline(PlanningServer& server, const RequestView& request);
  static Answer deskPage(PlanningServer& server, const RequestView& request);
  static Answer deskAsset(PlanningServer& server, const RequestView& request);
  static Answer healthz(PlanningServer& server, const RequestView& request);
  static Answer readyz(PlanningServer& server, const RequestView& request);
  static Answer version(PlanningServer& server, const RequestView& request);
  static Answer metricsText(PlanningServer& server, const RequestView& request);

  const ServerOptions options_;
  Admission admission_;
  Metrics metrics_;
  boost::asio::io_context io_;
  boost::asio::strand<boost::asio::io_context::executor_type> acceptStrand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> draining_{false};

  mutable std::mutex connectionsMutex_;
  std::map<const Connection*, std::weak_ptr<Connection>> connections_;
  unsigned servedConnections_ = 0;    // within --connections
  unsigned reservedConnections_ = 0;  // beyond it, in the reserved lane

  // Last, so that it is destroyed (its jobs run, its threads joined) first.
  PlanningWorkers workers_;
};

// The text of {"error": text}, the body of every refusal.
std::string errorBody(std::string_view text);

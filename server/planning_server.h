#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "admission.h"
#include "connection_stream.h"
#include "metrics.h"
#include "options.h"

// An answer's status and body; bodies are JSON unless said otherwise.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// The planner over HTTP/1.1, on httplib's parser, router and encoders. It
// takes over what httplib leaves open: the connection loop (deadlines, head
// limits, closing after an answer that leaves a body unread), admission of
// planning work, the access log and the metrics.
class PlanningServer final : public httplib::Server {
 public:
  explicit PlanningServer(const ServerOptions& options);
  ~PlanningServer() override;

  // Binds the listening socket: the port it got, or -1 when it cannot.
  int bindListener();
  // Accepts and serves until drain(); returns once every connection is done.
  bool serve() { return listen_after_bind(); }

  // Stops taking work: the listening socket closes (a balancer sees the
  // connection refused and sends elsewhere), idle connections close, and a
  // request that still comes on an open connection gets 503 for work and
  // {"ready": false} from /readyz. Admitted requests finish; serve() returns
  // after the last of them.
  void drain();

 private:
  struct Route;
  struct Exchange;

  // httplib calls this on a connection thread for each accepted socket.
  bool process_and_close_socket(socket_t sock) override;

  void installHandlers();
  httplib::Server::HandlerResponse screen(const httplib::Request& request, httplib::Response& response);
  int screenExpectation(const httplib::Request& request, httplib::Response& response);
  void serveWork(const Route& route, const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader);
  bool readBody(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader, std::string& body);
  void fillError(httplib::Response& response);
  std::string headTooLargeText() const;
  void logAnswer(const httplib::Request& request, const httplib::Response& response);
  void answerUnreadRequest(ConnectionStream& stream);
  void refuseConnection(int fd);
  void record(std::string_view method, std::string_view path, int status);

  Answer plan(const httplib::Request& request, const std::string& body);
  Answer explain(const httplib::Request& request, const std::string& body);
  Answer check(const httplib::Request& request, const std::string& body);
  Answer healthz(const httplib::Request& request);
  Answer readyz(const httplib::Request& request);
  Answer version(const httplib::Request& request);
  Answer metrics(const httplib::Request& request);

  static std::span<const Route> routes();
  static const Route* findRoute(std::string_view path);
  static thread_local Exchange* current_;

  const ServerOptions options_;
  const ConnectionLimits limits_;
  Admission admission_;
  Metrics metrics_;
  std::atomic<bool> draining_{false};
  int stopPipe_[2] = {-1, -1};  // readable once drain() ran: wakes every idle connection
};

// The text of {"error": text}, the body of every refusal.
std::string errorBody(std::string_view text);

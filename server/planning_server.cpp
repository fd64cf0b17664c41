#include "planning_server.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <exception>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/text.h"
#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "connection.h"
#include "desk_assets.h"
#include "explain/document_check.h"
#include "json/json_writer.h"
#include "process_metrics.h"
#include "request_target.h"

#ifndef INSERTION_PLAN_SERVER_VERSION
#define INSERTION_PLAN_SERVER_VERSION "unknown"
#endif

namespace net = boost::asio;
using boost::system::error_code;

namespace {

// Connections the reserved lane holds at most, beyond --connections: each
// costs a socket and a buffer for a second or two.
constexpr unsigned LeastReservedConnections = 4096;
constexpr std::chrono::milliseconds AcceptRetry{50};

Answer errorAnswer(int status, std::string_view text) {
  return {status, errorBody(text), "application/json", {}};
}

Answer answerOutcome(PlanOutcome outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Solution:
      return {200, std::move(outcome.text), "application/json", {}};
    case OutcomeKind::DocumentError:
      return errorAnswer(400, outcome.text);
    case OutcomeKind::PlanningError:
      return errorAnswer(422, outcome.text);
    case OutcomeKind::DeadlinePassed:
      return errorAnswer(504, outcome.text);
  }
  return errorAnswer(500, outcome.text);
}

// The I/O threads: a few carry thousands of connections, as long as none of
// them plans. Receiving megabyte documents costs a core per few GB/s, so
// they grow with the planners that consume those documents.
unsigned ioThreads(unsigned planningThreads) { return std::clamp((planningThreads + 1) / 2, 2u, 8u); }

}  // namespace

namespace {

// What every answer of the desk carries: no sniffing, no framing, no referrer.
std::string deskHeaders() {
  return "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Resource-Policy: same-origin\r\n"
         "Permissions-Policy: camera=(), microphone=(), geolocation=()\r\nCache-Control: no-cache\r\n";
}

// The page and its assets load from this server alone; scripts and styles
// only from its files (none inline), pictures also from blob: URLs the page
// makes of the timeline it fetched.
constexpr std::string_view DeskPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";

Answer deskAnswer(std::string_view name) {
  const DeskAsset* asset = findDeskAsset(name);
  if (asset == nullptr)
    return {404, errorBody(cat("no desk file ", wellFormedUtf8(name))), "application/json", {}};
  return {200, std::string(asset->bytes), std::string(asset->contentType), cat(DeskPolicy, deskHeaders())};
}

}  // namespace

std::string errorBody(std::string_view text) {
  std::string body;
  JsonObject object = JsonObject::oneLine(body);
  object.text("error", wellFormedUtf8(text));
  object.close();
  return body;
}

std::span<const Route> PlanningServer::routes() {
  static const Route table[] = {
      {"POST", "/plan", Lane::Work, &PlanningServer::plan, false, true},
      {"POST", "/explain", Lane::Work, &PlanningServer::explain},
      {"POST", "/check", Lane::Work, &PlanningServer::check},
      {"POST", "/decisions", Lane::Work, &PlanningServer::decisions},
      {"POST", "/timeline", Lane::Work, &PlanningServer::timeline},
      {"GET", "/", Lane::Admin, &PlanningServer::deskPage},
      {"GET", "/desk/", Lane::Admin, &PlanningServer::deskAsset, true},
      {"GET", "/healthz", Lane::Admin, &PlanningServer::healthz},
      {"GET", "/readyz", Lane::Admin, &PlanningServer::readyz},
      {"GET", "/version", Lane::Admin, &PlanningServer::version},
      {"GET", "/metrics", Lane::Admin, &PlanningServer::metricsText},
  };
  return table;
}

const Route* PlanningServer::findRoute(std::string_view path) {
  for (const Route& route : routes()) {
    if (route.path == path || (route.prefix && path.starts_with(route.path))) return &route;
  }
  return nullptr;
}

PlanningServer::PlanningServer(const ServerOptions& options)
    : options_(options),
      admission_(options.threads, options.queue),
      acceptStrand_(net::make_strand(io_)),
      acceptor_(acceptStrand_),
      workers_(options.threads) {}

PlanningServer::~PlanningServer() = default;

int PlanningServer::bindListener() {
  error_code ec;
  net::ip::tcp::resolver resolver(io_);
  const auto endpoints =
      resolver.resolve(options_.host, std::to_string(options_.port),
                       net::ip::tcp::resolver::passive | net::ip::tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) return -1;
  const net::ip::tcp::endpoint endpoint = *endpoints.begin();
  acceptor_.open(endpoint.protocol(), ec);
  // Not SO_REUSEPORT: a second server must not bind the same port and share its connections unseen.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close(ec);
    return -1;
  }
  return acceptor_.local_endpoint(ec).port();
}

bool PlanningServer::serve() {
  net::post(acceptStrand_, [this] { accept(); });
  std::vector<std::thread> threads;
  const unsigned count = ioThreads(options_.threads);
  for (unsigned i = 1; i < count; ++i) threads.emplace_back([this] { io_.run(); });
  io_.run();
  for (std::thread& thread : threads) thread.join();
  return true;
}

void PlanningServer::accept() {
  if (draining_ || !acceptor_.is_open()) return;
  acceptor_.async_accept(net::make_strand(io_), [this](const error_code& ec, net::ip::tcp::socket socket) {
    if (!ec) {
      admit(std::move(socket));
      return accept();
    }
    if (draining_ || ec == net::error::operation_aborted) return;
    // Out of descriptors or memory for a moment: try again shortly rather than spin.
    auto timer = std::make_shared<net::steady_timer>(acceptStrand_, AcceptRetry);
    timer->async_wait([this, timer](const error_code&) { accept(); });
  });
}

void PlanningServer::admit(net::ip::tcp::socket socket) {
  bool reserved = false;
  {
    const std::lock_guard<std::mutex> lock(connectionsMutex_);
    const unsigned reservedLimit = std::max(LeastReservedConnections, 4 * options_.connections);
    if (servedConnections_ < options_.connections) {
      ++servedConnections_;
    } else if (reservedConnections_ < reservedLimit) {
      ++reservedConnections_;
      reserved = true;
    } else {
      metrics_.countRejection(Rejection::Connections);
      return;  // the socket closes here: beyond both lanes
    }
  }
  std::make_shared<Connection>(*this, std::move(socket), reserved)->start();
}

void PlanningServer::opened(const std::shared_ptr<Connection>& connection) {
  const std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.emplace(connection.get(), connection);
}

void PlanningServer::closed(const Connection* connection, bool reservedLane) {
  const std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.erase(connection);
  --(reservedLane ? reservedConnections_ : servedConnections_);
}

unsigned PlanningServer::openConnections() const {
  const std::lock_guard<std::mutex> lock(connectionsMutex_);
  return static_cast<unsigned>(connections_.size());
}

bool PlanningServer::trusted(std::string_view peerAddress) const {
  return std::find(options_.trustedProxies.begin(), options_.trustedProxies.end(), peerAddress) !=
         options_.trustedProxies.end();
}

void PlanningServer::drain() {
  draining_ = true;
  admission_.close();
  net::post(acceptStrand_, [this] {
    error_code ec;
    acceptor_.close(ec);
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    const std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (const auto& [_, weak] : connections_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) {
    net::post(connection->executor(), [connection] { connection->stopIfIdle(); });
  }
}

Answer PlanningServer::plan(PlanningServer& server, const RequestView& request) {
  const Deadline deadline = Deadline::after(server.options_.planTimeout);
  return answerOutcome(planDocumentOutcome(std::string_view(request.body, request.bodySize),
                                           standardOutputLog(), deadline,
                                           CallSetup{request.threads, request.matrixAhead}));
}

// The body is the instance document. With ?solution=inline it also holds
// the solution's "plans" member (the instance decoder skips it), and those
// plans are explained instead of planned ones.
Answer PlanningServer::explain(PlanningServer& server, const RequestView& request) {
  const QueryValue solution = queryValue(request.query, "solution");
  if (solution.present && solution.value != "inline") {
    return errorAnswer(400, "the solution parameter takes only the value inline");
  }
  const char* document = request.body;
  // The core's one explanation flow, within its bound on the stops and windows listed.
  return answerOutcome(explainDocumentOutcome(document, solution.present ? document : nullptr, "",
                                              standardOutputLog(),
                                              Deadline::after(server.options_.planTimeout)));
}

// Why each delivery went where it did, as `insertion-plan --decisions`
// writes it; `?alternatives=N` keeps the N best alternatives of each.
Answer PlanningServer::decisions(PlanningServer& server, const RequestView& request) {
  std::size_t alternatives = std::numeric_limits<std::size_t>::max();
  const QueryValue cap = queryValue(request.query, "alternatives");
  if (cap.present) {
    const auto [end, problem] =
        std::from_chars(cap.value.data(), cap.value.data() + cap.value.size(), alternatives);
    if (problem != std::errc() || end != cap.value.data() + cap.value.size() || cap.value.empty())
      return errorAnswer(400, "the alternatives parameter takes a whole number of 0 or more");
  }
  return answerOutcome(
      decisionsDocumentOutcome(request.body, alternatives, Deadline::after(server.options_.planTimeout)));
}

// The plans' timeline picture, the very SVG of `insertion-plan --svg`.
Answer PlanningServer::timeline(PlanningServer& server, const RequestView& request) {
  Answer answer = answerOutcome(timelineSvgOutcome(request.body, nullptr, "", standardOutputLog(),
                                                   Deadline::after(server.options_.planTimeout)));
  if (answer.status == 200) {
    answer.contentType = "image/svg+xml";
    // Opened on its own, the picture runs nothing and loads nothing.
    answer.headers =
        cat("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n", deskHeaders());
  }
  return answer;
}

// The desk: its page at /, its scripts, styles and the bundled examples
// under /desk/, all built into the binary.
Answer PlanningServer::deskPage(PlanningServer&, const RequestView&) { return deskAnswer("index.html"); }

Answer PlanningServer::deskAsset(PlanningServer&, const RequestView& request) {
  return deskAnswer(request.path.substr(std::string_view("/desk/").size()));
}

// The core's check of the document: its findings, errors among them or not,
// as `insertion-plan check --json` prints them.
Answer PlanningServer::check(PlanningServer&, const RequestView& request) {
  return {200, checkReportJson(checkDocument(request.body, nullptr)), "application/json", {}};
}

Answer PlanningServer::healthz(PlanningServer&, const RequestView&) {
  return {200, R"({"status": "alive"})", "application/json", {}};
}

Answer PlanningServer::readyz(PlanningServer& server, const RequestView&) {
  return server.draining_ ? Answer{503, R"({"ready": false})", "application/json", {}}
                          : Answer{200, R"({"ready": true})", "application/json", {}};
}

Answer PlanningServer::version(PlanningServer&, const RequestView&) {
  std::string body;
  JsonObject object = JsonObject::oneLine(body);
  object.text("name", "insertion-plan-server");
  object.text("version", INSERTION_PLAN_SERVER_VERSION);
  object.close();
  return {200, std::move(body), "application/json", {}};
}

Answer PlanningServer::metricsText(PlanningServer& server, const RequestView&) {
  const Admission::Counts counts = server.admission_.counts();
  return {200,
          server.metrics_.render(counts.planning, counts.waiting, server.openConnections()) +
              processMetricsText(),
          "text/plain; version=0.0.4; charset=utf-8",
          {}};
}

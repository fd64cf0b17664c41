#include "planning_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "access_log.h"
#include "base/deadline.h"
#include "base/text.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "connection_threads.h"
#include "documents/explanation_json.h"
#include "explain/document_check.h"
#include "explain/solution_explanation.h"
#include "json/json_writer.h"

#ifndef INSERTION_PLAN_SERVER_VERSION
#define INSERTION_PLAN_SERVER_VERSION "unknown"
#endif

namespace {

// Requests one connection carries before it is closed, so that clients
// behind a balancer spread again now and then.
constexpr unsigned MaxRequestsPerConnection = 1000;
// The longest a connection waits, after an answer that left a body unread,
// for the client to stop sending.
constexpr std::chrono::milliseconds LingerBound{2000};
// The most stops and windows an explanation lists: far above real fleets,
// far below what a plan through a node of many windows can ask for.
constexpr std::uint64_t MaxExplanationEntries = 1'000'000;
constexpr const char* RetryAfterSeconds = "1";

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

std::string secondsOption(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  std::string text = std::to_string(count / 1000);
  if (count % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(count % 1000));
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// A complete answer written straight to the socket, for requests that
// httplib never parsed and connections it never saw.
std::string cannedAnswer(int status, std::string_view errorText) {
  const std::string body = errorBody(errorText);
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  answer += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (status == 503) answer += std::string("Retry-After: ") + RetryAfterSeconds + "\r\n";
  answer += "Connection: close\r\n\r\n" + body;
  return answer;
}

bool hasBody(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

bool isChunked(const httplib::Request& request) {
  std::string value = request.get_header_value("Transfer-Encoding");
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "chunked";
}

// The body's length as declared: 0 with neither Content-Length nor chunks
// (a request without them has no body), none for chunks, whose last one
// tells the end. An error for framing that could be read two ways, which
// would let a request hide inside another's body.
Result<std::optional<std::uint64_t>> declaredLength(const httplib::Request& request) {
  using Length = std::optional<std::uint64_t>;
  const std::size_t encodings = request.get_header_value_count("Transfer-Encoding");
  const std::size_t lengths = request.get_header_value_count("Content-Length");
  if (encodings > 0) {
    if (encodings > 1 || lengths > 0 || !isChunked(request)) {
      return failure<Length>("only Transfer-Encoding: chunked, alone and without Content-Length, is read");
    }
    return {Length{}, {}};
  }
  if (lengths == 0) return {Length{0}, {}};
  const std::string first = request.get_header_value("Content-Length", 0);
  for (std::size_t i = 1; i < lengths; ++i) {
    if (request.get_header_value("Content-Length", i) != first) {
      return failure<Length>("Content-Length is given twice with different values");
    }
  }
  std::uint64_t length = 0;
  const bool digits =
      !first.empty() && first.size() <= 19 &&
      std::all_of(first.begin(), first.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!digits) return failure<Length>(cat("Content-Length ", wellFormedUtf8(first), " is not a byte count"));
  for (const char c : first) length = length * 10 + static_cast<std::uint64_t>(c - '0');
  return {Length{length}, {}};
}

Answer errorAnswer(int status, std::string_view text) { return {status, errorBody(text)}; }

// httplib's set_content copies; an explanation may be tens of megabytes.
void setAnswer(httplib::Response& response, Answer answer) {
  response.status = answer.status;
  response.body = std::move(answer.body);
  response.set_header("Content-Type", answer.contentType);
}

void setRefusal(httplib::Response& response, int status, std::string_view text) {
  setAnswer(response, errorAnswer(status, text));
}

Answer answerOutcome(PlanOutcome outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Solution:
      return {200, std::move(outcome.text)};
    case OutcomeKind::DocumentError:
      return errorAnswer(400, outcome.text);
    case OutcomeKind::PlanningError:
      return errorAnswer(422, outcome.text);
    case OutcomeKind::DeadlinePassed:
      return errorAnswer(504, outcome.text);
  }
  return errorAnswer(500, outcome.text);
}

}  // namespace

std::string errorBody(std::string_view text) {
  std::string body;
  JsonObject object = JsonObject::oneLine(body);
  object.text("error", wellFormedUtf8(text));
  object.close();
  return body;
}

// The routes, one line each: a path names its endpoint in the metrics, and
// `work` marks the planning work that is admitted against --threads and
// --queue and gets the request body; the others answer from memory.
struct PlanningServer::Route {
  std::string_view method;  // GET also answers HEAD
  std::string_view path;
  Answer (PlanningServer::*work)(const httplib::Request&, const std::string& body);
  Answer (PlanningServer::*read)(const httplib::Request&);
};

namespace {
constexpr std::string_view OtherEndpoint = "other";
}

std::span<const PlanningServer::Route> PlanningServer::routes() {
  static const Route table[] = {
      {"POST", "/plan", &PlanningServer::plan, nullptr},
      {"POST", "/explain", &PlanningServer::explain, nullptr},
      {"POST", "/check", &PlanningServer::check, nullptr},
      {"GET", "/healthz", nullptr, &PlanningServer::healthz},
      {"GET", "/readyz", nullptr, &PlanningServer::readyz},
      {"GET", "/version", nullptr, &PlanningServer::version},
      {"GET", "/metrics", nullptr, &PlanningServer::metrics},
  };
  return table;
}

const PlanningServer::Route* PlanningServer::findRoute(std::string_view path) {
  for (const Route& route : routes()) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

// One request on its connection, from its first byte to its answer.
struct PlanningServer::Exchange {
  ConnectionStream& stream;
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
  std::string_view endpoint = OtherEndpoint;
  double queueSeconds = 0;
  bool closeAfterAnswer = false;  // a body may be left unread: the connection ends with the answer
};

// httplib hands its handlers only the request; the connection it came on is
// the one this thread serves.
thread_local PlanningServer::Exchange* PlanningServer::current_ = nullptr;

PlanningServer::PlanningServer(const ServerOptions& options)
    : options_(options), limits_{options.timeout}, admission_(options.threads, options.queue) {
  if (::pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  const unsigned connections = options.connections;
  new_task_queue = [connections] { return new ConnectionThreads(connections); };
  set_payload_max_length(options.maxBody);
  set_keep_alive_max_count(MaxRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(options.idleTimeout).count());
  set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which would let a second
  // server bind the same port and share its connections unseen.
  set_socket_options([](socket_t sock) {
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  installHandlers();
}

PlanningServer::~PlanningServer() {
  for (const int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

int PlanningServer::bindListener() {
  int port = options_.port;
  if (port == 0) {
    port = bind_to_any_port(options_.host);
  } else if (!bind_to_port(options_.host, port)) {
    port = -1;
  }
  // httplib listens with a backlog of 5: a burst of connections beyond it
  // would wait a second for their SYN to be sent again.
  if (port > 0) ::listen(svr_sock_, SOMAXCONN);
  return port;
}

void PlanningServer::drain() {
  draining_ = true;
  admission_.close();
  const char byte = 0;
  if (stopPipe_[1] >= 0 && ::write(stopPipe_[1], &byte, 1) < 0) {
    // Without the pipe, idle connections end at their idle timeout instead.
  }
  stop();
}

void PlanningServer::installHandlers() {
  for (const Route& route : routes()) {
    if (route.work != nullptr) {
      Post(std::string(route.path),
           [this, &route](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
             serveWork(route, request, response, reader);
           });
    } else {
      Get(std::string(route.path),
          [this, &route](const httplib::Request& request, httplib::Response& response) {
            setAnswer(response, (this->*route.read)(request));
          });
    }
  }
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return screen(request, response);
  });
  set_expect_100_continue_handler([this](const httplib::Request& request, httplib::Response& response) {
    return screenExpectation(request, response);
  });
  // Handled: httplib then sets the length of the body (and compresses it)
  // as it does for a handler's answer.
  set_error_handler(HandlerWithResponse([this](const httplib::Request&, httplib::Response& response) {
    fillError(response);
    return HandlerResponse::Handled;
  }));
  // A handler that throws (a body or an answer that cannot be allocated)
  // is answered 500 without the exception's text.
  set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    setRefusal(response, 500, "internal error while answering");
    if (current_ != nullptr) current_->closeAfterAnswer = true;  // its body may be half read
  });
  set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (current_ != nullptr && current_->closeAfterAnswer) {
      response.set_header("Connection", "close");
      response.headers.erase("Keep-Alive");
    }
  });
  set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    logAnswer(request, response);
  });
}

bool PlanningServer::process_and_close_socket(socket_t sock) {
  if (ConnectionThreads::refusing()) {
    refuseConnection(sock);
    return false;
  }
  ConnectionStream stream(sock, limits_, metrics_);
  bool linger = false;
  for (unsigned served = 0; served < MaxRequestsPerConnection;) {
    if (stream.waitForRequest(options_.idleTimeout, stopPipe_[0]) != ConnectionStream::Wait::Request) break;
    stream.beginRequest();
    Exchange exchange{stream};
    current_ = &exchange;
    ++served;
    const bool lastRequest = served == MaxRequestsPerConnection || draining_;
    bool clientCloses = false;
    const bool answered =
        process_request(stream, lastRequest, clientCloses, [&exchange](httplib::Request& request) {
          const Route* route = findRoute(request.path);
          if (route != nullptr) exchange.endpoint = route->path;
          request.ranges.clear();  // answers are whole documents: a Range is ignored
        });
    if (!answered && !stream.answered()) answerUnreadRequest(stream);
    current_ = nullptr;
    if (!answered || exchange.closeAfterAnswer) {
      linger = true;
      break;
    }
    if (clientCloses || lastRequest) break;
  }
  if (linger) stream.lingeringClose(std::min(LingerBound, options_.timeout), options_.maxBody);
  return true;
}

// Before any body is read: the route and method exist, the framing is
// unambiguous. What is refused here leaves its body unread.
httplib::Server::HandlerResponse PlanningServer::screen(const httplib::Request& request,
                                                        httplib::Response& response) {
  Exchange& exchange = *current_;
  exchange.stream.endHead();
  auto refuse = [&](int status, std::string_view text) {
    setRefusal(response, status, text);
    exchange.closeAfterAnswer = exchange.closeAfterAnswer || hasBody(request);
    return httplib::Server::HandlerResponse::Handled;
  };
  const auto [length, framingError] = declaredLength(request);
  if (framingError) {
    exchange.closeAfterAnswer = true;
    return refuse(400, *framingError);
  }
  const Route* route = findRoute(request.path);
  if (route == nullptr) return refuse(404, cat("no endpoint ", request.path));
  const bool methodFits =
      request.method == route->method || (route->method == "GET" && request.method == "HEAD");
  if (!methodFits) {
    response.set_header("Allow", route->method == "GET" ? "GET, HEAD" : std::string(route->method));
    return refuse(405, cat(request.method, " is not allowed on ", route->path, "; use ", route->method));
  }
  // httplib reads no body of a GET: one sent anyway stays unread.
  if (route->work == nullptr && hasBody(request)) exchange.closeAfterAnswer = true;
  return httplib::Server::HandlerResponse::Unhandled;
}

// A client that waits for "100 Continue" before sending its body learns of a
// refusal without sending it.
int PlanningServer::screenExpectation(const httplib::Request& request, httplib::Response& response) {
  const Route* route = findRoute(request.path);
  const auto [length, framingError] = declaredLength(request);
  if (route == nullptr || route->work == nullptr || request.method != route->method || framingError)
    return 100;
  Exchange& exchange = *current_;
  if (length && *length > options_.maxBody) {
    metrics_.countRejection(Rejection::TooLarge);
    setRefusal(response, 413,
               cat("request body of ", std::to_string(*length), " bytes is above the limit of ",
                   std::to_string(options_.maxBody), " bytes"));
  } else if (!admission_.hasRoom()) {
    metrics_.countRejection(draining_ ? Rejection::Draining : Rejection::Overload);
    setRefusal(response, 503, draining_ ? "draining: this server is shutting down" : "overloaded: try again");
    response.set_header("Retry-After", RetryAfterSeconds);
  } else {
    return 100;
  }
  exchange.closeAfterAnswer = true;
  return response.status;
}

void PlanningServer::serveWork(const Route& route, const httplib::Request& request,
                               httplib::Response& response, const httplib::ContentReader& reader) {
  Exchange& exchange = *current_;
  std::optional<Admission::Ticket> ticket = admission_.tryEnter();
  if (!ticket) {
    const bool draining = draining_;
    metrics_.countRejection(draining ? Rejection::Draining : Rejection::Overload);
    const Admission::Counts counts = admission_.counts();
    setRefusal(response, 503,
               draining ? std::string("draining: this server is shutting down")
                        : cat("overloaded: ", std::to_string(counts.planning), " planning and ",
                              std::to_string(counts.waiting), " waiting; try again"));
    response.set_header("Retry-After", RetryAfterSeconds);
    exchange.closeAfterAnswer = exchange.closeAfterAnswer || hasBody(request);
    return;
  }
  std::string body;
  if (!readBody(request, response, reader, body)) {
    exchange.closeAfterAnswer = true;
    return;
  }
  exchange.queueSeconds = seconds(ticket->waitForWorker());
  const auto start = std::chrono::steady_clock::now();
  Answer answer = (this->*route.work)(request, body);
  metrics_.observePlanning(route.path, seconds(std::chrono::steady_clock::now() - start));
  ticket.reset();  // the worker is free before the answer is written
  setAnswer(response, std::move(answer));
}

// The whole body, decompressed, within --max-body; or false with the
// refusal in `response`.
bool PlanningServer::readBody(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader, std::string& body) {
  auto refuse = [&](int status, std::string_view text) {
    setRefusal(response, status, text);
    return false;
  };
  const std::string limitText = cat("the limit of ", std::to_string(options_.maxBody), " bytes");
  const std::optional<std::uint64_t> length = declaredLength(request).value;
  if (length && *length == 0) return true;  // neither a length nor chunks: no body
  if (length && *length > options_.maxBody) {
    metrics_.countRejection(Rejection::TooLarge);
    return refuse(413, cat("request body of ", std::to_string(*length), " bytes is above ", limitText));
  }
  // httplib decompresses these and passes any other encoding through as is.
  const std::string encoding = request.get_header_value("Content-Encoding");
  if (!encoding.empty() && encoding != "gzip" && encoding != "deflate" && encoding != "br" &&
      encoding != "identity") {
    return refuse(
        415, cat("Content-Encoding ", wellFormedUtf8(encoding), " is not read; use gzip, deflate or br"));
  }
  if (length) body.reserve(*length);
  bool tooLarge = false;
  const bool read = reader([&](const char* data, std::size_t size) {
    if (size > options_.maxBody - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (read) return true;
  if (tooLarge) {
    metrics_.countRejection(Rejection::TooLarge);
    return refuse(413, cat("request body is above ", limitText, " (after decompression)"));
  }
  if (current_->stream.timedOut()) {
    return refuse(408,
                  cat("request body did not arrive within ", secondsOption(options_.timeout), " seconds"));
  }
  return refuse(400, "request body is incomplete or its encoding is malformed");
}

Answer PlanningServer::plan(const httplib::Request&, const std::string& body) {
  const Deadline deadline = Deadline::after(options_.planTimeout);
  return answerOutcome(planDocumentOutcome(body.c_str(), standardOutputLog(), deadline));
}

// The body is the instance document. With ?solution=inline it also holds
// the solution's "plans" member (the instance decoder skips it), and those
// plans are explained instead of planned ones.
Answer PlanningServer::explain(const httplib::Request& request, const std::string& body) {
  const bool given = request.has_param("solution");
  if (given && request.get_param_value("solution") != "inline") {
    return errorAnswer(400, "the solution parameter takes only the value inline");
  }
  std::string planned;
  if (!given) {
    PlanOutcome outcome =
        planDocumentOutcome(body.c_str(), standardOutputLog(), Deadline::after(options_.planTimeout));
    if (outcome.kind != OutcomeKind::Solution) return answerOutcome(std::move(outcome));
    planned = std::move(outcome.text);
  }
  auto [decoded, decodeError] = decodeSolutionDocuments(body.c_str(), given ? body.c_str() : planned.c_str());
  if (decodeError) return errorAnswer(400, *decodeError);
  auto [explained, explainError] = explainSolution(std::move(decoded), "", MaxExplanationEntries);
  if (explainError) return errorAnswer(422, *explainError);
  return {200, explanationJson(explained.report)};
}

// The core's check of the document: its findings, errors among them or not,
// as `insertion-plan check --json` prints them.
Answer PlanningServer::check(const httplib::Request&, const std::string& body) {
  return {200, checkReportJson(checkDocument(body.c_str(), nullptr))};
}

Answer PlanningServer::healthz(const httplib::Request&) { return {200, R"({"status": "alive"})"}; }

Answer PlanningServer::readyz(const httplib::Request&) {
  return draining_ ? Answer{503, R"({"ready": false})"} : Answer{200, R"({"ready": true})"};
}

Answer PlanningServer::version(const httplib::Request&) {
  std::string body;
  JsonObject object = JsonObject::oneLine(body);
  object.text("name", "insertion-plan-server");
  object.text("version", INSERTION_PLAN_SERVER_VERSION);
  object.close();
  return {200, std::move(body)};
}

Answer PlanningServer::metrics(const httplib::Request&) {
  const Admission::Counts counts = admission_.counts();
  return {200, metrics_.render(counts.planning, counts.waiting), "text/plain; version=0.0.4; charset=utf-8"};
}

// httplib's own refusals (a malformed head, a range, an encoding) come
// without a body; they get the JSON one, and end the connection, since
// httplib may have left bytes of the request unread.
void PlanningServer::fillError(httplib::Response& response) {
  if (!response.body.empty()) return;
  if (current_ != nullptr) {
    current_->closeAfterAnswer = true;
    // httplib says 400 for any head it could not read; the stream knows why.
    if (response.status == 400 && current_->stream.headTooLarge()) response.status = 431;
    if (response.status == 400 && current_->stream.timedOut()) response.status = 408;
  }
  std::string text = reasonPhrase(response.status);
  if (response.status == 431) text = headTooLargeText();
  if (response.status == 408)
    text = cat("request did not arrive within ", secondsOption(options_.timeout), " seconds");
  setRefusal(response, response.status, text);
}

std::string PlanningServer::headTooLargeText() const {
  return cat("request head is above ", std::to_string(limits_.headBytes), " bytes or a line of it above ",
             std::to_string(limits_.lineBytes), " bytes");
}

void PlanningServer::logAnswer(const httplib::Request& request, const httplib::Response& response) {
  record(request.method, request.path, response.status);
}

void PlanningServer::record(std::string_view method, std::string_view path, int status) {
  if (current_ == nullptr) return;
  const Exchange& exchange = *current_;
  metrics_.countRequest(exchange.endpoint, status);
  AccessRecord record;
  record.time = exchange.arrived;
  record.remote = exchange.stream.remote();
  record.method = method;
  record.path = path;
  record.status = status;
  record.bytesIn = exchange.stream.requestBytesIn();
  record.bytesOut = exchange.stream.answerBytesOut();
  record.seconds = seconds(std::chrono::steady_clock::now() - exchange.stream.requestStart());
  record.queueSeconds = exchange.queueSeconds;
  standardErrorLog().write(accessLogLine(record));
}

// httplib gave up on the head (a timeout, or beyond its limits) without
// answering: the client still learns why.
void PlanningServer::answerUnreadRequest(ConnectionStream& stream) {
  int status = 0;
  std::string text;
  if (stream.headTooLarge()) {
    status = stream.requestLineTooLong() ? 414 : 431;
    text = headTooLargeText();
  } else if (stream.timedOut() && stream.requestBytesIn() > 0) {
    status = 408;
    text = cat("request did not arrive within ", secondsOption(options_.timeout), " seconds");
  } else {
    return;  // the client went away, or sent nothing
  }
  const std::string answer = cannedAnswer(status, text);
  std::size_t written = 0;
  while (written < answer.size()) {
    const ssize_t sent = stream.write(answer.data() + written, answer.size() - written);
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
  record("", "", status);
}

// Every connection thread is busy: say so at once rather than let the
// connection wait unseen in the kernel's queue.
void PlanningServer::refuseConnection(int fd) {
  metrics_.countRejection(Rejection::Connections);
  ConnectionStream stream(fd, limits_, metrics_);  // closes the socket when done
  stream.beginRequest();
  Exchange exchange{stream};
  current_ = &exchange;
  const std::string text =
      cat("too many connections: ", std::to_string(options_.connections), " are served at once");
  const std::string answer = cannedAnswer(503, text);
  // A new connection's send buffer is empty: this write does not wait.
  if (stream.write(answer.data(), answer.size()) > 0) ::shutdown(fd, SHUT_WR);
  record("", "", 503);
  current_ = nullptr;
}

#include "connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "access_log.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "boundary/log_line.h"
#include "documents/matrix_rows.h"
#include "request_target.h"

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t HeadBytes = 64 * 1024;  // request line and headers together
constexpr std::size_t LineBytes = 8 * 1024;   // one line of the head, its line feed included
// Room for a whole head and then some, so that a head at its limit is told
// apart from one above it; bodies are read around this buffer.
constexpr std::size_t InputBytes = HeadBytes + 8 * 1024;
// Requests one connection carries before it is closed, so that clients
// behind a balancer spread again now and then.
constexpr unsigned MaxRequestsPerConnection = 1000;
// The longest a connection waits, after an answer that left a body unread,
// for the client to stop sending.
constexpr std::chrono::milliseconds LingerBound{2000};
// In the reserved lane: the first byte must come at once, and the request
// whole within this, so that a flood of idle sockets there is shed quickly.
constexpr std::chrono::milliseconds ReservedFirstByte{250};
constexpr std::chrono::milliseconds ReservedRequestBound{2000};
constexpr const char* RetryAfterSeconds = "1";
// A body at least this large, for a route that reads its document while it
// arrives, goes to an idle planning thread from its first bytes: the matrix
// is read as the rest comes in, instead of after a transfer of a millisecond
// or more for a few megabytes. With no thread idle it is read whole first,
// so that a thread is never held by a body still coming while another
// waits whole.
constexpr std::size_t ReadAheadBytes = std::size_t{512} << 10;
// A body read ahead that stalls this long, or is not whole this long after
// the hand-off, gives its planning thread back and is read whole first: a
// slow body costs a socket and a buffer, not a thread.
constexpr std::chrono::milliseconds ReadAheadStall{20};
constexpr std::chrono::milliseconds ReadAheadPatience{250};
// Threads reading a body's matrix as it arrives, when its plan has cores to
// spare: about as many as keep up with loopback, and the cores beyond left
// to receiving it (more slowed the receiving on 8 cores). A team starts at a
// share of three: with two, a worker reads the rows more slowly than the
// planning thread that has just laid them out, which waits meanwhile.
constexpr std::size_t ReadAheadReaders = 5;
constexpr std::size_t ReadAheadTeamShare = 3;
// A body whose rows a team reads is handed over in pieces of at most this
// much, so that the workers start on each sooner.
constexpr std::size_t ReadAheadPiece = std::size_t{256} << 10;

std::size_t readAheadThreads(std::size_t share) {
  return share < ReadAheadTeamShare ? 1 : std::min(share, ReadAheadReaders);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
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

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an Accept-Encoding value takes gzip (listed, and not with q=0).
bool takesGzip(std::string_view accept) {
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t semicolon = item.find(';');
    std::string_view name = item.substr(0, semicolon);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (equalsNoCase(name, "gzip")) {
      if (semicolon == std::string_view::npos) return true;
      std::string_view parameter = item.substr(semicolon + 1);
      while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
      return !(parameter.size() >= 3 && parameter.substr(0, 2) == "q=" &&
               parameter.find_first_not_of("0.", 2) == std::string_view::npos);
    }
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return false;
}

// Asio's own completion conditions move at most 64 KiB a call: a body of
// megabytes would take a system call and a wake-up per 64 KiB. This one
// asks for all that is left, and the kernel hands over what it has.
auto wholeReads() {
  return [](const error_code& ec, std::size_t) -> std::size_t {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  };
}

Answer errorAnswer(int status, std::string_view text) {
  return {status, errorBody(text), "application/json", {}};
}

// The C function reads a document up to its first NUL; over HTTP the body
// is the document, and a NUL in it would silently cut it short.
std::string nulInBodyText(std::size_t offset) {
  return cat("request body holds a NUL byte at byte ", std::to_string(offset), "; a JSON document has none");
}

std::string headTooLargeText() {
  return cat("request head is above ", std::to_string(HeadBytes), " bytes or a line of it above ",
             std::to_string(LineBytes), " bytes");
}

}  // namespace

Connection::Connection(PlanningServer& server, net::ip::tcp::socket socket, bool reservedLane)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      reservedLane_(reservedLane),
      input_(InputBytes) {
  error_code ec;
  // An answer is written as its head and body in one go, but a 100 Continue
  // or a small answer must not wait for the client's delayed acknowledgement.
  socket_.set_option(net::ip::tcp::no_delay(true), ec);
  const auto remote = socket_.remote_endpoint(ec);
  if (!ec) {
    peerAddress_ = remote.address().to_string();
    peer_ = (remote.address().is_v6() ? "[" + peerAddress_ + "]" : peerAddress_) + ":" +
            std::to_string(remote.port());
  }
}

Connection::~Connection() { server_.closed(this, reservedLane_); }

void Connection::start() {
  server_.opened(shared_from_this());
  awaitRequest();
}

void Connection::stopIfIdle() {
  if (!idle_) return;
  stopping_ = true;
  error_code ec;
  socket_.cancel(ec);
}

void Connection::arm(Clock::time_point deadline) {
  const unsigned phase = ++timerPhase_;
  timedOut_ = false;
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this(), phase](const error_code& ec) {
    if (ec || phase != self->timerPhase_) return;
    self->timedOut_ = true;
    error_code ignored;
    self->socket_.cancel(ignored);
  });
}

void Connection::disarm() {
  ++timerPhase_;
  timer_.cancel();
}

template <typename Then>
void Connection::readSome(Then then) {
  if (begin_ == end_) {
    headScanned_ -= std::min(headScanned_, begin_);
    begin_ = end_ = 0;
  }
  if (end_ == input_.size() && begin_ > 0) {
    std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    headScanned_ -= std::min(headScanned_, begin_);
    begin_ = 0;
  }
  socket_.async_read_some(net::buffer(input_.data() + end_, input_.size() - end_),
                          [self = shared_from_this(), then](const error_code& ec, std::size_t got) {
                            self->end_ += got;
                            self->server_.metrics().countBytesIn(got);
                            then(ec);
                          });
}

void Connection::consume(std::size_t bytes) {
  begin_ += bytes;
  bytesIn_ += bytes;
}

void Connection::awaitRequest() {
  if (begin_ < end_) return beginRequest();
  if (server_.draining() || served_ >= MaxRequestsPerConnection) return closeNow();
  idle_ = true;
  arm(Clock::now() + (reservedLane_ ? ReservedFirstByte : server_.options().idleTimeout));
  readSome([this](const error_code& ec) {
    idle_ = false;
    if (!ec && begin_ < end_) return beginRequest();
    if (timedOut_ && reservedLane_ && !stopping_) return refuseWithoutRequest();
    closeNow();  // idle for too long, the client went away, or a drain
  });
}

void Connection::beginRequest() {
  arrived_ = std::chrono::system_clock::now();
  started_ = Clock::now();
  bytesIn_ = bytesOut_ = 0;
  headScanned_ = begin_;
  lineBytes_ = 0;
  sawLineFeed_ = lineTooLong_ = requestLineTooLong_ = nulInHead_ = false;
  method_.clear();
  path_.clear();
  query_.clear();
  forwardedFor_.clear();
  route_ = nullptr;
  queueSeconds_ = 0;
  refusal_.reset();
  sink_.reset();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(HeadBytes));
  // Set once the head is read: a declared length above it is answered 413 from the head.
  parser_->body_limit(boost::none);
  const auto timeout = server_.options().timeout;
  arm(started_ +
      (reservedLane_ ? std::min<std::chrono::milliseconds>(timeout, ReservedRequestBound) : timeout));
  parseHead();
}

void Connection::scanHead(std::size_t upTo) {
  for (; headScanned_ < upTo; ++headScanned_) {
    const char c = input_[headScanned_];
    if (c == '\n') {
      sawLineFeed_ = true;
      lineBytes_ = 0;
    } else {
      if (c == '\0') nulInHead_ = true;
      if (++lineBytes_ >= LineBytes && !lineTooLong_) {
        lineTooLong_ = true;
        requestLineTooLong_ = !sawLineFeed_;
      }
    }
  }
}

// The parser takes the start line as soon as it is whole, and the fields
// once all of them are: what it took is consumed, the rest waits for more.
void Connection::parseHead() {
  error_code ec;
  const std::size_t used = parser_->put(net::buffer(input_.data() + begin_, end_ - begin_), ec);
  const bool done = parser_->is_header_done();
  scanHead(done ? begin_ + used : end_);
  consume(used);
  const bool tooLarge = ec == http::error::header_limit || (!done && bytesIn_ + (end_ - begin_) >= HeadBytes);
  if (lineTooLong_ || tooLarge) return headFault(requestLineTooLong_ ? 414 : 431, headTooLargeText());
  if (nulInHead_) return headFault(400, "request head holds a NUL byte");
  if (done) return onHead();
  if (ec && ec != http::error::need_more) {
    return headFault(400, cat("malformed request head: ", ec.message()));
  }
  readSome([this](const error_code& readError) {
    if (!readError) return parseHead();
    if (timedOut_ && bytesIn_ + (end_ - begin_) > 0) {
      return headFault(
          408, cat("request did not arrive within ", secondsOption(server_.options().timeout), " seconds"));
    }
    closeNow();  // gone before a whole head
  });
}

void Connection::headFault(int status, const std::string& text) {
  bytesIn_ += end_ - begin_;
  begin_ = end_;  // what follows cannot be told apart from this head
  keepAlive_ = false;
  refuse(status, text, true);
}

void Connection::onHead() {
  const auto& head = parser_->get();
  method_ = std::string(head.method_string());
  const RequestTarget target = splitTarget(head.target());
  path_ = std::string(target.path);
  query_ = std::string(target.query);
  if (const auto found = head.find("X-Forwarded-For"); found != head.end()) {
    forwardedFor_ = std::string(found->value());
  }
  if (const auto found = head.find(http::field::accept_encoding); found != head.end()) {
    acceptsGzip_ = takesGzip(found->value());
  } else {
    acceptsGzip_ = false;
  }
  keepAlive_ = parser_->keep_alive();
  hasBody_ = !parser_->is_done();
  route_ = PlanningServer::findRoute(path_);

  // Framing that could be read two ways would let a request hide inside
  // another's body; the parser has refused most of it already.
  const auto encoding = head.find(http::field::transfer_encoding);
  if (encoding != head.end() &&
      (head.count(http::field::transfer_encoding) > 1 || head.count(http::field::content_length) > 0 ||
       !equalsNoCase(encoding->value(), "chunked"))) {
    return refuse(400, "only Transfer-Encoding: chunked, alone and without Content-Length, is read", true);
  }
  if (route_ == nullptr) return refuse(404, cat("no endpoint ", path_), hasBody_);
  const bool methodFits = method_ == route_->method || (route_->method == "GET" && method_ == "HEAD");
  if (!methodFits) {
    Answer answer =
        errorAnswer(405, cat(method_, " is not allowed on ", route_->path, "; use ", route_->method));
    answer.headers = cat("Allow: ", route_->method == "GET" ? "GET, HEAD" : route_->method, "\r\n");
    return respond(std::move(answer), hasBody_);
  }
  if (route_->lane == Lane::Admin) {
    Answer answer;
    try {
      answer = route_->handle(server_, {query_, "", path_});
    } catch (const std::exception&) {
      answer = errorAnswer(500, "internal error while answering");
    }
    // A body sent anyway stays unread: the connection ends with the answer.
    return respond(std::move(answer), hasBody_ || reservedLane_);
  }
  startWork();
}

void Connection::startWork() {
  const auto& head = parser_->get();
  const std::uint64_t maxBody = server_.options().maxBody;
  const std::string limitText = cat("the limit of ", std::to_string(maxBody), " bytes");
  const auto length = parser_->content_length();
  if (length && *length > maxBody) {
    server_.metrics().countRejection(Rejection::TooLarge);
    return refuse(413, cat("request body of ", std::to_string(*length), " bytes is above ", limitText), true);
  }
  coding_ = BodySink::Coding::Identity;
  if (const auto found = head.find(http::field::content_encoding);
      found != head.end() && !parseContentCoding(found->value(), coding_)) {
    return refuse(
        415, cat("Content-Encoding ", wellFormedUtf8(found->value()), " is not read; use gzip or deflate"),
        hasBody_);
  }
  const auto expect = head.find(http::field::expect);
  const bool waitsToSend = expect != head.end() && equalsNoCase(expect->value(), "100-continue") && hasBody_;

  // In the reserved lane too: a connection there that sends its request at
  // once is served like any other, so that slow sockets holding every
  // place within --connections cannot starve new clients of work.
  admit();
  if (refusal_ && (waitsToSend || !hasBody_)) {
    // A client waiting for 100 Continue learns of the refusal without sending its body.
    Answer answer = std::move(*refusal_);
    refusal_.reset();
    return respond(std::move(answer), refusalCloses_ || waitsToSend);
  }
  if (!waitsToSend) return readBody();
  static constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
  net::async_write(socket_, net::buffer(Continue.data(), Continue.size()),
                   [self = shared_from_this()](const error_code& ec, std::size_t sent) {
                     self->bytesOut_ += sent;
                     if (ec) return self->closeNow();
                     self->readBody();
                   });
}

// A place among the admitted, or the 503 the request gets once it is read.
void Connection::admit() {
  if (auto ticket = server_.admission().tryEnter()) {
    ticket_.emplace(std::move(*ticket));
  } else {
    const bool draining = server_.draining();
    server_.metrics().countRejection(draining ? Rejection::Draining : Rejection::Overload);
    const Admission::Counts counts = server_.admission().counts();
    refusal_ =
        errorAnswer(503, draining ? std::string("draining: this server is shutting down")
                                  : cat("overloaded: ", std::to_string(counts.planning), " planning and ",
                                        std::to_string(counts.waiting), " waiting; try again"));
    refusalCloses_ = draining;
  }
}

void Connection::readBody() {
  body_.clear();
  const auto length = parser_->content_length();
  if (coding_ == BodySink::Coding::Identity && length && !parser_->chunked()) {
    const std::size_t buffered = std::min<std::size_t>(*length, end_ - begin_);
    if (refusal_) {
      consume(buffered);
      return dropBody(*length - buffered);
    }
    // Straight into the text the decoder reads: no copy beyond the socket's,
    // and into the buffer the connection's last body used when it is large
    // enough, which spares zeroing it and faulting its pages in again.
    if (receivedCapacity_ < *length + 1) {
      received_.reset();
      receivedCapacity_ = 0;
      received_.reset(new (std::nothrow) char[*length + 1]);
      if (!received_) return refuse(500, "internal error while reading the request body", true);
      receivedCapacity_ = *length + 1;
    }
    document_ = std::string_view(received_.get(), *length);
    received_[*length] = '\0';
    std::memcpy(received_.get(), input_.data() + begin_, buffered);
    consume(buffered);
    if (buffered == *length) return bodyRead();
    if (route_->readsAhead && *length >= ReadAheadBytes && server_.workers().hasIdleThread()) {
      return readAhead(buffered, *length);
    }
    net::async_read(socket_, net::buffer(received_.get() + buffered, *length - buffered), wholeReads(),
                    [self = shared_from_this()](const error_code& ec, std::size_t got) {
                      self->bytesIn_ += got;
                      self->server_.metrics().countBytesIn(got);
                      if (ec) return self->bodyFailed();
                      self->bodyRead();
                    });
    return;
  }
  parser_->body_limit(server_.options().maxBody);
  sink_.emplace(refusal_ ? nullptr : &body_, coding_, server_.options().maxBody);
  parser_->get().body().sink = &*sink_;
  feedBody();
}

void Connection::feedBody() {
  while (begin_ < end_ && !parser_->is_done()) {
    error_code ec;
    const std::size_t used = parser_->put(net::buffer(input_.data() + begin_, end_ - begin_), ec);
    consume(used);
    if (ec == http::error::need_more || (!ec && used == 0)) break;
    if (!ec) continue;
    const std::string limitText = cat("the limit of ", std::to_string(server_.options().maxBody), " bytes");
    if (ec == http::error::body_limit || sink_->fault() == BodySink::Fault::TooLarge) {
      server_.metrics().countRejection(Rejection::TooLarge);
      return refuse(413, cat("request body is above ", limitText, " (after decompression)"), true);
    }
    return refuse(400, "request body is incomplete or its encoding is malformed", true);
  }
  if (parser_->is_done()) {
    if (!sink_->finish()) return refuse(400, "request body is incomplete or its encoding is malformed", true);
    document_ = body_;
    return bodyRead();
  }
  readSome([this](const error_code& ec) {
    if (ec) return bodyFailed();
    feedBody();
  });
}

// A refused body of a known length is dropped by the socket (MSG_TRUNC):
// under overload most bodies are refused, and copying and parsing them
// would take the cores the admitted plans need. No more than the buffer's
// size is asked for at once, so that the buffer would hold it all.
void Connection::dropBody(std::size_t left) {
  while (left > 0) {
    const ssize_t got = ::recv(socket_.native_handle(), input_.data(), std::min(left, input_.size()),
                               MSG_TRUNC | MSG_DONTWAIT);
    if (got > 0) {
      const auto bytes = static_cast<std::size_t>(got);
      bytesIn_ += bytes;
      server_.metrics().countBytesIn(bytes);
      left -= bytes;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return socket_.async_wait(net::ip::tcp::socket::wait_read,
                                [self = shared_from_this(), left](const error_code& ec) {
                                  if (ec) return self->bodyFailed();
                                  self->dropBody(left);
                                });
    } else {
      return bodyFailed();  // the client went away mid-body, or the socket failed
    }
  }
  bodyRead();
}

void Connection::bodyFailed() {
  if (timedOut_) {
    return refuse(
        408, cat("request body did not arrive within ", secondsOption(server_.options().timeout), " seconds"),
        true);
  }
  closeNow();  // the client went away mid-body
}

void Connection::bodyRead() {
  if (refusal_) {
    Answer answer = std::move(*refusal_);
    refusal_.reset();
    return respond(std::move(answer), refusalCloses_);
  }
  if (const void* nul = std::memchr(document_.data(), '\0', document_.size())) {
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - document_.data());
    ticket_.reset();
    return refuse(400, nulInBodyText(offset), false);
  }
  disarm();
  queuedAt_ = Clock::now();
  submitWork();
}

// The planning thread takes the request now and reads the document's matrix
// as the body arrives; this strand goes on receiving it, and tells how far.
void Connection::readAhead(std::size_t arrived, std::size_t length) {
  readingAhead_ = true;
  {
    const std::lock_guard<std::mutex> lock(arrivalMutex_);
    bytesArrived_ = arrived;
    arrival_ = Arrival::Arriving;
  }
  queuedAt_ = Clock::now();
  submitWork();
  // A thread reading the rows alone does better with fewer, larger reads.
  readPiece_ = readAheadThreads(shareOfCores()) > 1 ? ReadAheadPiece : length;
  if (readPiece_ < length) {
    // What is there already is read at once (see receiveAhead); never with a
    // read that could wait on the I/O thread.
    error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) readPiece_ = length;
  }
  receiveAhead(arrived, length);
}

void Connection::receiveAhead(std::size_t arrived, std::size_t length) {
  // Until the planning thread answers, this strand touches the body's
  // bytes beyond `arrived` (through the socket), the counts and the timer only.
  socket_.async_read_some(
      net::buffer(received_.get() + arrived, std::min(length - arrived, readPiece_)),
      [self = shared_from_this(), arrived, length](error_code ec, std::size_t got) {
        // In pieces, what is there already is read on at once: the workers
        // start on each piece, and none waits for a turn of the I/O loop.
        for (std::size_t now = arrived;;) {
          now += got;
          self->bytesIn_ += got;
          self->server_.metrics().countBytesIn(got);
          const Arrival state = ec ? Arrival::Failed : now == length ? Arrival::Whole : Arrival::Arriving;
          if (state == Arrival::Whole) self->disarm();
          if (!self->bodyArrived(now, state)) return;
          if (self->readPiece_ == length) return self->receiveAhead(now, length);
          got = self->socket_.read_some(
              net::buffer(self->received_.get() + now, std::min(length - now, self->readPiece_)), ec);
          if (ec == net::error::would_block) return self->receiveAhead(now, length);
        }
      });
}

// Tells the planning thread how far the body is; true while it arrives.
bool Connection::bodyArrived(std::size_t now, Arrival state) {
  bool released = false;
  {
    const std::lock_guard<std::mutex> lock(arrivalMutex_);
    released = arrival_ == Arrival::Released;
    bytesArrived_ = now;
    if (!released) arrival_ = state;
    if (state == Arrival::Whole) wholeAt_ = Clock::now();
  }
  if (!released) {
    arrivalChanged_.notify_one();
  } else if (state != Arrival::Arriving) {
    releasedBody_ = state;
    if (threadReleased_) releasedBodyEnded();
  }
  return state == Arrival::Arriving;
}

// A body whose planning thread gave up waiting for it ended: it is served as
// a body read whole, admitted anew, or its fault answered.
void Connection::releasedBodyEnded() {
  const Arrival ended = releasedBody_;
  releasedBody_ = Arrival::Arriving;
  threadReleased_ = false;
  if (ended == Arrival::Failed) return bodyFailed();
  admit();
  bodyRead();
}

void Connection::submitWork() {
  // Tracked: the I/O threads keep running until the answer is posted back.
  auto executor = net::prefer(socket_.get_executor(), net::execution::outstanding_work.tracked);
  server_.workers().submit([self = shared_from_this(), executor] {
    const Arrival arrived = self->runWork();
    // The answer goes out from here when the socket takes it: the I/O
    // threads may be busy receiving other bodies, and the client need not
    // wait for their turn. The strand writes what is left, and records it.
    int status = 0;
    bool close = false;
    bool prepared = true;
    std::size_t sent = 0;
    if (arrived == Arrival::Whole) {
      try {
        Answer answer = std::move(*self->workAnswer_);
        self->workAnswer_.reset();
        status = answer.status;
        close = self->prepareAnswer(std::move(answer), status == 500);
        sent = self->sendAtOnce();
      } catch (const std::bad_alloc&) {
        prepared = false;  // the strand answers 500: nothing was sent
      }
    }
    net::post(executor, [self, arrived, status, close, prepared, sent] {
      self->readingAhead_ = false;
      if (arrived == Arrival::Released) {
        self->ticket_.reset();
        self->threadReleased_ = true;
        // The body may have ended meanwhile; else its receiving goes on.
        if (self->releasedBody_ != Arrival::Arriving) self->releasedBodyEnded();
        return;
      }
      if (arrived == Arrival::Failed) return self->bodyFailed();
      if (!prepared) return self->refuse(500, "internal error while answering", true);
      self->writeAnswer(status, close, sent);
    });
  });
}

// On the planning thread, for a body read ahead: reads the matrix as the
// bytes arrive and checks them for NUL; Whole once the body is whole, with
// workAnswer_ set already when it holds a NUL; Released when it stalled.
Connection::Arrival Connection::awaitBody(MatrixReadAhead& matrix) {
  std::size_t seen = 0;
  const void* nul = nullptr;
  const auto patience = Clock::now() + ReadAheadPatience;
  for (;;) {
    std::unique_lock<std::mutex> lock(arrivalMutex_);
    const auto stall = std::min(patience, Clock::now() + ReadAheadStall);
    if (!arrivalChanged_.wait_until(lock, stall,
                                    [&] { return bytesArrived_ > seen || arrival_ != Arrival::Arriving; }) ||
        (Clock::now() >= patience && arrival_ == Arrival::Arriving)) {
      arrival_ = Arrival::Released;
      return Arrival::Released;
    }
    const std::size_t bytes = bytesArrived_;
    const Arrival state = arrival_;
    lock.unlock();
    if (state == Arrival::Failed) return Arrival::Failed;
    if (nul == nullptr) nul = std::memchr(received_.get() + seen, '\0', bytes - seen);
    if (nul == nullptr) matrix.advance(std::string_view(received_.get(), bytes));
    seen = bytes;
    if (state == Arrival::Whole) break;
  }
  matrix.finish();
  if (nul != nullptr) {
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - received_.get());
    workAnswer_ = errorAnswer(400, nulInBodyText(offset));
  }
  return Arrival::Whole;
}

// On a planning thread; the connection waits meanwhile, touching none of
// this (for a body read ahead, beyond its receiving).
Connection::Arrival Connection::runWork() {
  ticket_->waitForWorker();
  const auto taken = Clock::now();
  // A plan takes pool workers only for its share of the cores, as calls
  // from as many threads in one process would: the cores the others
  // admitted now leave it.
  const std::size_t threads = shareOfCores();
  // With cores to spare, pool workers read the rows this thread lays out as they arrive.
  MatrixReadAhead matrix(readingAhead_ ? readAheadThreads(threads) : 1);
  if (readingAhead_) {
    const Arrival arrival = awaitBody(matrix);
    if (arrival == Arrival::Failed) {
      ticket_.reset();
      return arrival;
    }
    if (arrival == Arrival::Released) return arrival;  // the strand gives the ticket back
    if (workAnswer_) {                                 // a NUL in the body
      ticket_.reset();
      return arrival;
    }
  }
  // The wait for a thread counts from the body's last byte, and the plan from then or from the thread taking
  // it.
  const auto whole = readingAhead_ ? wholeAt_ : queuedAt_;
  const auto start = std::max(taken, whole);
  queueSeconds_ = seconds(std::max(Clock::duration::zero(), taken - whole));
  server_.metrics().observeQueueWait(route_->path, queueSeconds_);
  try {
    RequestView request{query_, document_.empty() ? "" : document_.data()};
    request.bodySize = document_.size();
    request.threads = threads;
    request.matrixAhead = readingAhead_ ? &matrix : nullptr;
    workAnswer_ = route_->handle(server_, request);
  } catch (const std::exception&) {
    workAnswer_ = errorAnswer(500, "internal error while answering");
  }
  server_.metrics().observePlanning(route_->path, seconds(Clock::now() - start));
  ticket_.reset();  // the worker is free before the answer is written
  document_ = {};
  std::string().swap(body_);
  return Arrival::Whole;
}

std::size_t Connection::shareOfCores() const {
  const Admission::Counts counts = server_.admission().counts();
  return std::max<std::size_t>(1, planningThreadsWanted() / std::max(1u, counts.planning + counts.waiting));
}

void Connection::refuse(int status, const std::string& text, bool close) {
  respond(errorAnswer(status, text), close);
}

void Connection::refuseWithoutRequest() {
  server_.metrics().countRejection(Rejection::Connections);
  started_ = Clock::now();
  arrived_ = std::chrono::system_clock::now();
  bytesIn_ = bytesOut_ = 0;
  method_.clear();
  path_.clear();
  route_ = nullptr;
  keepAlive_ = false;
  refuse(503,
         cat("too many connections: ", std::to_string(server_.options().connections), " are served at once"),
         true);
}

void Connection::respond(Answer answer, bool close) {
  const int status = answer.status;
  close = prepareAnswer(std::move(answer), close);
  writeAnswer(status, close, 0);
}

bool Connection::prepareAnswer(Answer answer, bool close) {
  const int status = answer.status;
  close =
      close || !keepAlive_ || server_.draining() || reservedLane_ || served_ + 1 >= MaxRequestsPerConnection;
  const bool head = method_ == "HEAD";
  if (acceptsGzip_ && !answer.body.empty()) {
    std::string compressed = gzipCompress(answer.body);
    if (!compressed.empty()) {
      answer.body = std::move(compressed);
      answer.headers += "Content-Encoding: gzip\r\n";
    }
  }
  answerHead_ = cat("HTTP/1.1 ", std::to_string(status), " ", reasonPhrase(status),
                    "\r\nContent-Type: ", answer.contentType,
                    "\r\nContent-Length: ", std::to_string(answer.body.size()), "\r\n", answer.headers);
  if (status == 503) answerHead_ += cat("Retry-After: ", RetryAfterSeconds, "\r\n");
  if (close) {
    answerHead_ += "Connection: close\r\n";
  } else if (parser_ && parser_->get().version() == 10) {
    answerHead_ += "Connection: keep-alive\r\n";
  }
  answerHead_ += "\r\n";
  answer_ = std::move(answer);
  if (head) answer_.body.clear();
  return close;
}

// On the planning thread, while no operation on the socket is pending:
// what the socket takes without waiting. A fault is left for the strand's
// write to meet.
std::size_t Connection::sendAtOnce() {
  std::array<iovec, 2> parts = {iovec{answerHead_.data(), answerHead_.size()},
                                iovec{answer_.body.data(), answer_.body.size()}};
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = parts.size();
  const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent <= 0) return 0;
  const auto bytes = static_cast<std::size_t>(sent);
  if (bytes == answerBytes()) answeredAt_ = Clock::now();
  return bytes;
}

void Connection::writeAnswer(int status, bool close, std::size_t sent) {
  // Sent whole already: on at once, without a turn of the loop for nothing.
  if (sent == answerBytes()) return written(status, close, sent, false);
  arm(Clock::now() + server_.options().timeout);
  const std::size_t headSent = std::min(sent, answerHead_.size());
  const std::array<net::const_buffer, 2> buffers = {net::buffer(answerHead_) + headSent,
                                                    net::buffer(answer_.body) + (sent - headSent)};
  net::async_write(socket_, buffers, wholeReads(),
                   [self = shared_from_this(), status, close, sent](const error_code& ec, std::size_t more) {
                     self->written(status, close, sent + more, static_cast<bool>(ec));
                   });
}

void Connection::written(int status, bool close, std::size_t bytes, bool failed) {
  bytesOut_ += bytes;
  disarm();
  record(status);
  std::string().swap(answer_.body);
  parser_.reset();
  sink_.reset();
  if (failed) return closeNow();
  if (close) return lingeringClose();
  ++served_;
  awaitRequest();
}

void Connection::record(int status) {
  const std::string_view endpoint = route_ != nullptr ? route_->path : std::string_view("other");
  const auto answered = answeredAt_ != Clock::time_point{} ? answeredAt_ : Clock::now();
  answeredAt_ = {};
  const double elapsed = seconds(answered - started_);
  server_.metrics().countRequest(endpoint, status);
  server_.metrics().observeRequest(endpoint, elapsed);
  AccessRecord line;
  line.time = arrived_;
  line.remote = clientAddress(peer_, forwardedFor_, !forwardedFor_.empty() && server_.trusted(peerAddress_));
  line.method = method_;
  line.path = path_;
  line.status = status;
  line.bytesIn = bytesIn_;
  line.bytesOut = bytesOut_;
  line.seconds = elapsed;
  line.queueSeconds = queueSeconds_;
  standardErrorLog().write(accessLogLine(line));
}

// The answer is followed by FIN, and what the client sends meanwhile is read
// and dropped for a bounded time and count, so that the client sees the
// answer instead of a reset for bytes it sent that were never read.
void Connection::lingeringClose() {
  error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec) return closeNow();
  lingered_ = 0;
  arm(Clock::now() + std::min<std::chrono::milliseconds>(LingerBound, server_.options().timeout));
  struct Drop {
    std::shared_ptr<Connection> self;
    void operator()(const error_code& readError, std::size_t got) const {
      self->lingered_ += got;
      self->server_.metrics().countBytesIn(got);
      if (readError || self->lingered_ >= self->server_.options().maxBody) return self->closeNow();
      self->socket_.async_read_some(net::buffer(self->input_), *this);
    }
  };
  socket_.async_read_some(net::buffer(input_), Drop{shared_from_this()});
}

void Connection::closeNow() {
  disarm();
  error_code ec;
  socket_.close(ec);
  ticket_.reset();
}

#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission.h"
#include "body_sink.h"
#include "planning_server.h"

class MatrixReadAhead;

// The body type the parser hands decoded body bytes to: they go on to the
// request's BodySink, which keeps, inflates or drops them.
struct SinkBody {
  struct value_type {
    BodySink* sink = nullptr;
  };
  class reader;
};

class SinkBody::reader {
 public:
  template <bool isRequest, class Fields>
  reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

  void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }

  template <class Buffers>
  std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
    std::size_t taken = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer buffer = *it;
      if (!body_.sink->write(static_cast<const char*>(buffer.data()), buffer.size())) {
        ec = boost::asio::error::no_buffer_space;  // the sink's fault says which
        return taken;
      }
      taken += buffer.size();
    }
    ec = {};
    return taken;
  }

  void finish(boost::system::error_code& ec) { ec = {}; }

 private:
  value_type& body_;
};

// One client connection, from its accept to its close, on its own strand of
// the I/O threads. Each request must arrive whole by a deadline that starts
// with its first byte, and each answer leave by one that starts with its
// first byte out, so a client that trickles bytes is cut off however it paces
// them. A connection in the reserved lane (beyond --connections) is served
// one request, which must come at once and whole within a short bound, and
// is then closed; one that sends nothing gets 503, so that the client reads
// a refusal instead of a reset.
class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(PlanningServer& server, boost::asio::ip::tcp::socket socket, bool reservedLane);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }
  // A drain began: a connection waiting for its next request closes now.
  void stopIfIdle();

 private:
  using Clock = std::chrono::steady_clock;
  template <typename Then>
  void readSome(Then then);
  void arm(Clock::time_point deadline);
  void disarm();

  void awaitRequest();
  void beginRequest();
  void parseHead();
  void scanHead(std::size_t upTo);
  void headFault(int status, const std::string& text);
  void onHead();
  void startWork();
  void readBody();
  void feedBody();
  void dropBody(std::size_t left);
  void bodyFailed();
  void bodyRead();
  void readAhead(std::size_t arrived, std::size_t length);
  void receiveAhead(std::size_t arrived, std::size_t length);
  void submitWork();
  // On a planning thread: Failed when the body, read ahead, never arrived
  // whole; Released when the thread gave up waiting for it.
  enum class Arrival : std::uint8_t { Arriving, Whole, Failed, Released };
  Arrival runWork();
  Arrival awaitBody(MatrixReadAhead& matrix);
  bool bodyArrived(std::size_t now, Arrival state);
  std::size_t shareOfCores() const;
  void releasedBodyEnded();
  void admit();
  void consume(std::size_t bytes);

  // The answer goes out; `close` ends the connection after it, lingering
  // when bytes of the request may be left unread.
  void respond(Answer answer, bool close);
  // respond's two halves: the answer's bytes, then their writing, from
  // `sent` on. Returns whether the connection closes after it.
  bool prepareAnswer(Answer answer, bool close);
  std::size_t sendAtOnce();
  void writeAnswer(int status, bool close, std::size_t sent);
  std::size_t answerBytes() const { return answerHead_.size() + answer_.body.size(); }
  void refuse(int status, const std::string& text, bool close);
  void refuseWithoutRequest();
  void written(int status, bool close, std::size_t bytes, bool failed);
  void record(int status);
  void lingeringClose();
  void closeNow();

  PlanningServer& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const bool reservedLane_;
  std::string peerAddress_;  // ip, for the trusted-proxy check
  std::string peer_;         // ip:port, for the access log

  std::vector<char> input_;  // read bytes not yet parsed are input_[begin_, end_)
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  unsigned timerPhase_ = 0;  // a deadline that fires for an earlier phase is ignored
  bool timedOut_ = false;
  bool idle_ = false;      // waiting for the first byte of a request
  bool stopping_ = false;  // a drain closes this idle connection
  unsigned served_ = 0;

  // The request being read or answered.
  std::optional<boost::beast::http::request_parser<SinkBody>> parser_;
  std::chrono::system_clock::time_point arrived_;
  Clock::time_point started_;
  std::uint64_t bytesIn_ = 0;
  std::uint64_t bytesOut_ = 0;
  std::size_t headScanned_ = 0;  // input_ up to here is checked for line lengths and NUL
  bool requestLineTooLong_ = false;
  std::size_t lineBytes_ = 0;
  bool sawLineFeed_ = false;
  bool lineTooLong_ = false;
  bool nulInHead_ = false;
  std::string method_;
  std::string path_;
  std::string query_;
  std::string forwardedFor_;
  bool acceptsGzip_ = false;
  bool keepAlive_ = true;
  bool hasBody_ = false;
  const Route* route_ = nullptr;
  std::string body_;                  // a body that came chunked or compressed
  std::unique_ptr<char[]> received_;  // a body that came as sent, with its length; kept for the next
  std::size_t receivedCapacity_ = 0;
  std::string_view document_;  // the body as the core reads it: in received_ or body_, a NUL after it
  std::optional<BodySink> sink_;
  BodySink::Coding coding_ = BodySink::Coding::Identity;
  std::optional<Admission::Ticket> ticket_;
  std::optional<Answer> refusal_;  // for a body read only to be dropped: the answer after it
  bool refusalCloses_ = false;
  Clock::time_point queuedAt_;
  double queueSeconds_ = 0;
  std::optional<Answer> workAnswer_;

  // A large body that the planning thread reads as it arrives: the I/O
  // thread tells it how far the body has come, and whether it came whole.
  bool readingAhead_ = false;
  std::size_t readPiece_ = 0;  // on the strand only: the most one read takes
  // On the strand only: a released body's end, and whether the thread's
  // release reached the strand; whichever comes second goes on.
  Arrival releasedBody_ = Arrival::Arriving;
  bool threadReleased_ = false;
  std::mutex arrivalMutex_;
  std::condition_variable arrivalChanged_;
  std::size_t bytesArrived_ = 0;
  Arrival arrival_ = Arrival::Arriving;
  Clock::time_point wholeAt_;

  // The answer being written.
  std::string answerHead_;
  Answer answer_;
  Clock::time_point answeredAt_{};  // set when the planning thread sent it all
  std::uint64_t lingered_ = 0;
};

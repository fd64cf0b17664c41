#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics.h"

// What a connection holds each request it carries to.
struct ConnectionLimits {
  std::chrono::milliseconds timeout{
      30'000};  // a request's head and body arrive within it, an answer leaves within it
  std::size_t headBytes = 64 * 1024;  // request line and headers together
  std::size_t lineBytes = 8 * 1024;   // one line of the head, its line feed included (httplib's own limit)
};

// One client connection as httplib reads and writes it. Reads are buffered
// (httplib reads a head byte by byte), so pipelined requests keep their
// bytes. Each request must arrive by a deadline that starts with its first
// byte, and each answer leave by one that starts with its first byte out, so
// a client that trickles bytes is cut off however it paces them. A head
// beyond its limits fails the read instead of growing without bound.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, const ConnectionLimits& limits, Metrics& metrics);
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;
  ~ConnectionStream() override;  // closes the socket

  enum class Wait { Request, Idle, Stopping };
  // Waits for the first byte of the next request (or the end of the
  // stream), at most `idle`; a readable `stopFd` ends the wait unless a
  // request is there already.
  Wait waitForRequest(std::chrono::milliseconds idle, int stopFd);
  // A new request starts: its deadline, its head's limits, its counts.
  void beginRequest();
  // The head has been read; the body follows, bounded by the caller.
  void endHead() { inHead_ = false; }

  std::chrono::steady_clock::time_point requestStart() const { return requestStart_; }
  std::uint64_t requestBytesIn() const { return requestBytesIn_; }
  std::uint64_t answerBytesOut() const { return answerBytesOut_; }  // head and body as far as sent
  bool timedOut() const { return timedOut_; }
  bool headTooLarge() const { return headTooLarge_; }
  bool requestLineTooLong() const { return headTooLarge_ && !sawLineFeed_; }
  bool answered() const { return answered_; }  // some byte of an answer to this request was sent
  const std::string& remote() const { return remote_; }

  // Ends the connection after an answer when the client may still be
  // sending (a body left unread): the answer is followed by FIN, and what
  // the client sends meanwhile is read and dropped for at most `bound` or
  // `maxBytes`, so that the client sees the answer instead of a reset.
  void lingeringClose(std::chrono::milliseconds bound, std::uint64_t maxBytes);

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Refills the buffer: 1 with bytes, 0 at the end of the stream, -1 on a
  // timeout or an error.
  int fill();
  // Waits until the socket is ready for `events` (POLLIN or POLLOUT): true
  // then; false on an error, or at `deadline` with timedOut_ set.
  bool awaitReady(short events, std::chrono::steady_clock::time_point deadline);
  // Milliseconds left until `deadline`, 0 when it has passed; for poll.
  static int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

  int fd_;
  ConnectionLimits limits_;
  Metrics& metrics_;
  std::string remoteIp_;
  int remotePort_ = 0;
  std::string localIp_;
  int localPort_ = 0;
  std::string remote_;  // ip:port, for the access log

  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;

  std::chrono::steady_clock::time_point requestStart_{};
  std::chrono::steady_clock::time_point readDeadline_{};
  std::chrono::steady_clock::time_point writeDeadline_{};
  bool writing_ = false;  // the last operation was a write: a read ends the answer's phase
  bool inHead_ = false;
  std::size_t headBytes_ = 0;
  std::size_t lineBytes_ = 0;
  bool sawLineFeed_ = false;
  bool headTooLarge_ = false;
  bool timedOut_ = false;
  bool answered_ = false;
  std::uint64_t requestBytesIn_ = 0;
  std::uint64_t answerBytesOut_ = 0;
};

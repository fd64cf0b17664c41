/*
 * Carries one client socket for httplib, with buffered reads, a fixed deadline per request and per
 * answer, and limits on the head. The expected cycle is waitForRequest, beginRequest, reads of the
 * head, endHead, reads of the body, then writes. Reads drain the buffer and refill it only when it
 * is empty, while writes go directly to the socket. Both wait in awaitReady, and the flags and
 * counts they set describe the current request until the next beginRequest.
 */
#include "connection_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t BufferBytes = 64 * 1024;

// For an address family other than IPv4 or IPv6, `ip` becomes empty and `port` keeps its value.
void addressText(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, const ConnectionLimits& limits, Metrics& metrics)
    : fd_(fd), limits_(limits), metrics_(metrics), buffer_(BufferBytes) {
  // Non-blocking, so that a send to a slow reader returns what fitted and
  // the deadline, not the kernel, decides how long an answer may take.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // An answer is written as its head and then its body; without this the
  // body would wait for the client's delayed acknowledgement of the head.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    addressText(address, remoteIp_, remotePort_);
  }
  // getpeername stored the peer address's size here, so the full capacity is restored before the
  // next call.
  length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    addressText(address, localIp_, localPort_);
  }
  const bool v6 = remoteIp_.find(':') != std::string::npos;
  remote_ = (v6 ? "[" + remoteIp_ + "]" : remoteIp_) + ":" + std::to_string(remotePort_);
}

// After lingeringClose fd_ is -1; closing the old number again could hit a descriptor that another
// thread has since been given.
ConnectionStream::~ConnectionStream() {
  if (fd_ >= 0) ::close(fd_);
}

int ConnectionStream::millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounds up so that 0.4 ms left becomes 1, not 0, which awaitReady would take for a passed
  // deadline. The cap of 2^30 ms, about 12 days, keeps the value within poll's int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
}

ConnectionStream::Wait ConnectionStream::waitForRequest(std::chrono::milliseconds idle, int stopFd) {
  // Bytes of a pipelined request may already sit in the buffer, where poll on the socket cannot
  // see them.
  if (begin_ < end_) return Wait::Request;
  const auto deadline = std::chrono::steady_clock::now() + idle;
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(watched, 2, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Stopping;
    // Checked before stopFd, so a request that has arrived is still served when both are ready.
    if (watched[0].revents != 0) return Wait::Request;  // data, or the end that the read will find
    if (watched[1].revents != 0) return Wait::Stopping;
    if (ready == 0) return Wait::Idle;
  }
}

// Leaves begin_ and end_ alone, since the buffer may already hold this request's first bytes.
// Without the resets, a connection kept open would carry one request's head counts and timeout
// flag into the next.
void ConnectionStream::beginRequest() {
  requestStart_ = std::chrono::steady_clock::now();
  readDeadline_ = requestStart_ + limits_.timeout;
  writing_ = false;
  inHead_ = true;
  headBytes_ = 0;
  lineBytes_ = 0;
  sawLineFeed_ = false;
  headTooLarge_ = false;
  timedOut_ = false;
  answered_ = false;
  requestBytesIn_ = 0;
  answerBytesOut_ = 0;
}

bool ConnectionStream::awaitReady(short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int wait = millisecondsUntil(deadline);
    // Tested before poll, so a passed deadline fails even when the socket is ready; otherwise a
    // client sending steadily could outlast it.
    if (wait == 0) {
      timedOut_ = true;
      return false;
    }
    pollfd watched{fd_, events, 0};
    const int ready = ::poll(&watched, 1, wait);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    // Interrupted, or poll's rounding: the deadline check above decides.
  }
}

int ConnectionStream::fill() {
  // Discards whatever is buffered, so it may run only once every byte has been handed out, as read
  // ensures.
  begin_ = end_ = 0;
  for (;;) {
    if (!awaitReady(POLLIN, readDeadline_)) return -1;
    const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      requestBytesIn_ += static_cast<std::uint64_t>(got);
      metrics_.countBytesIn(static_cast<std::uint64_t>(got));
      return 1;
    }
    if (got == 0) return 0;
    // The socket can turn out empty even after poll reported it ready; the loop then waits again
    // under the same deadline.
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  writing_ = false;
  // A head may use its whole allowance; it is the next read, still inside the head, that fails.
  if (inHead_ && headBytes_ >= limits_.headBytes) {
    headTooLarge_ = true;
    return -1;
  }
  if (begin_ == end_) {
    const int filled = fill();
    if (filled <= 0) return filled;
  }
  std::size_t count = std::min(size, end_ - begin_);
  if (inHead_) {
    // Keeps headBytes_ from passing the limit, so this subtraction cannot wrap. With 65,536
    // allowed and 65,000 counted, at most 536 bytes are handed over.
    count = std::min(count, limits_.headBytes - headBytes_);
    headBytes_ += count;
    for (std::size_t i = 0; i < count; ++i) {
      if (buffer_[begin_ + i] == '\n') {
        sawLineFeed_ = true;
        lineBytes_ = 0;
      } else if (++lineBytes_ >= limits_.lineBytes) {
        headTooLarge_ = true;  // httplib refuses the line; this says why
      }
    }
  }
  std::memcpy(ptr, buffer_.data() + begin_, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  // Only the first write after a read or beginRequest starts the clock, so head and body share one
  // deadline and slow progress does not extend it.
  if (!writing_) {
    writing_ = true;
    writeDeadline_ = std::chrono::steady_clock::now() + limits_.timeout;
  }
  for (;;) {
    if (!awaitReady(POLLOUT, writeDeadline_)) return -1;
    // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
    // SIGPIPE, which by default ends the process. The count returned may be less than `size`,
    // leaving the rest to the caller.
    const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      answered_ = true;
      answerBytesOut_ += static_cast<std::uint64_t>(sent);
      return sent;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

bool ConnectionStream::is_readable() const {
  if (begin_ < end_) return true;
  pollfd watched{fd_, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

bool ConnectionStream::is_writable() const {
  pollfd watched{fd_, POLLOUT, 0};
  // poll reports errors and hang-ups even though they were not asked for, so a positive result
  // alone does not mean that a write can succeed.
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLERR | POLLHUP)) == 0;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remoteIp_;
  port = remotePort_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localIp_;
  port = localPort_;
}

void ConnectionStream::lingeringClose(std::chrono::milliseconds bound, std::uint64_t maxBytes) {
  ::shutdown(fd_, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::uint64_t dropped = 0;
  // The total is checked before each receive, so the last one can overshoot maxBytes by just under
  // 1 MiB. The end of the stream, an error or the deadline stops the loop earlier.
  while (dropped < maxBytes) {
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // MSG_TRUNC: TCP drops the bytes in the kernel instead of copying them out.
    const ssize_t got = ::recv(fd_, nullptr, 1 << 20, MSG_TRUNC);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    dropped += static_cast<std::uint64_t>(got);
    metrics_.countBytesIn(static_cast<std::uint64_t>(got));
  }
  ::close(fd_);
  fd_ = -1;
}

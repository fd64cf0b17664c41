#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Points file descriptor 1 (or `fd`, e.g. 2) at a temporary file for the
// lifetime of the object; `text()` reads what was written there so far.
class StandardOutputCapture {
 public:
  explicit StandardOutputCapture(int fd = 1) : fd_(fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/stdout-capture-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
  }
  ~StandardOutputCapture() {
    restore();
    if (file_ >= 0) ::close(file_);
  }
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

  std::string text() const {
    std::string contents;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      const ssize_t got = ::pread(file_, buffer, sizeof buffer, offset);
      if (got <= 0) break;
      contents.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    return contents;
  }

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int fd_ = 1;
  int file_ = -1;
  int saved_ = -1;
};

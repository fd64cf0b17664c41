#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

// Who may plan: at most `workers` requests plan at once and `queue` more are
// admitted to wait (reading their body, then in line for a worker); a
// request beyond those is refused at once, so that an overloaded server
// answers quickly instead of holding a connection. Workers are handed out in
// the order requests got in line. After close() nobody else is admitted.
class Admission {
 public:
  Admission(unsigned workers, unsigned queue) : workers_(workers), capacity_(workers + queue) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A place among the admitted; leaving it (destroying the ticket) frees it
  // and, if it held one, its worker.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : admission_(other.admission_), planning_(other.planning_) {
      other.admission_ = nullptr;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (admission_ != nullptr) admission_->leave(planning_);
    }

    // Blocks until a worker is free and every request in line before this
    // one has had its own; returns the time spent in line.
    std::chrono::steady_clock::duration waitForWorker() {
      const auto waited = admission_->waitForWorker();
      planning_ = true;
      return waited;
    }

   private:
    friend class Admission;
    explicit Ticket(Admission* admission) : admission_(admission) {}
    Admission* admission_;
    bool planning_ = false;
  };

  // A ticket, or none when `workers + queue` requests are admitted already
  // or the admission is closed.
  std::optional<Ticket> tryEnter();

  // Whether tryEnter would admit one more now; a hint, as others may enter first.
  bool hasRoom() const;

  // Admits nobody from now on; those admitted keep their places.
  void close();

  struct Counts {
    unsigned planning = 0;  // holding a worker
    unsigned waiting = 0;   // admitted, not yet holding one
    unsigned inLine = 0;    // of those waiting, the ones in line for a worker (their body read)
  };
  Counts counts() const;

 private:
  std::chrono::steady_clock::duration waitForWorker();
  void leave(bool planning);

  const unsigned workers_;
  const unsigned capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  unsigned admitted_ = 0;         // planning or waiting; at most capacity_
  unsigned planning_ = 0;         // at most workers_
  std::uint64_t nextInLine_ = 0;  // the number the next request to get in line takes
  std::uint64_t nextServed_ = 0;  // the number whose turn for a worker it is
  bool closed_ = false;
};

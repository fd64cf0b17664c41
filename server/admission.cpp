/*
 * Limits how many requests are admitted and lets them plan in the order they got in line, with all
 * counters under one mutex. A ticket from tryEnter takes a place, waitForWorker turns that place
 * into a worker, and destroying the ticket gives back both through leave.
 */
#include "admission.h"

std::optional<Admission::Ticket> Admission::tryEnter() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || admitted_ >= capacity_) return std::nullopt;
  ++admitted_;
  return Ticket(this);
}

std::chrono::steady_clock::duration Admission::waitForWorker() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t number = nextInLine_++;
  // With both of two workers busy and numbers 5 and 6 in line, a departure wakes both, but only 5
  // equals nextServed_ and goes on.
  changed_.wait(lock, [&] { return nextServed_ == number && planning_ < workers_; });
  ++nextServed_;
  ++planning_;
  // The next in line may find a worker free as well.
  changed_.notify_all();
  return std::chrono::steady_clock::now() - start;
}

void Admission::leave(bool planning) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --admitted_;
    if (planning) --planning_;
  }
  // Waking just one could pick a thread whose number is not up, which would sleep again and leave
  // the worker idle.
  changed_.notify_all();
}

bool Admission::hasRoom() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !closed_ && admitted_ < capacity_;
}

void Admission::close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

Admission::Counts Admission::counts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {planning_, admitted_ - planning_, static_cast<unsigned>(nextInLine_ - nextServed_)};
}

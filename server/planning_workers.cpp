/*
 * Threads started at construction share one job queue; the mutex guards it, the waiting count and
 * the stop flag, and is released while a job runs.
 */
#include "planning_workers.h"

#include <utility>

PlanningWorkers::PlanningWorkers(unsigned count) {
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

PlanningWorkers::~PlanningWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PlanningWorkers::submit(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

bool PlanningWorkers::hasIdleThread() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Queued jobs may already claim waiting threads: 2 waiting with 2 queued gives false.
  return waiting_ > jobs_.size();
}

void PlanningWorkers::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --waiting_;
      // Reached empty only when stopping, so queued jobs are drained first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

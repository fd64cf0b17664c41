#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that plan: `count` of them take jobs in the order they were
// given. The I/O threads never plan, so a long plan holds no connection's
// reads or writes; Admission bounds how many jobs can wait here.
class PlanningWorkers {
 public:
  explicit PlanningWorkers(unsigned count);
  PlanningWorkers(const PlanningWorkers&) = delete;
  PlanningWorkers& operator=(const PlanningWorkers&) = delete;
  // Runs the jobs still waiting, then joins the threads.
  ~PlanningWorkers();

  void submit(std::function<void()> job);
  // Whether a thread waits for work now, no job given to it yet; a hint, as
  // others may submit first.
  bool hasIdleThread();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t waiting_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

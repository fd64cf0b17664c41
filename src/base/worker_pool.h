#pragma once

// The process-wide planning pool, the one piece of global state beside the
// log lock. It starts the first time a call asks for workers, holds one
// thread per core less the caller's, and is shared by every call: a call
// takes only workers that are idle at that moment, so a host that already
// calls from many threads gets few or none and is not oversubscribed. Idle
// workers sleep. A forked child starts with an empty pool; unloading the
// library stops and joins the workers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// How many threads one call may use, the caller's included: the
// INSERTION_HEURISTICS_THREADS setting when it is a positive number (1: the
// caller's thread alone), else the cores this thread may run on (its
// affinity mask: taskset, a container's cpuset). Read at every call.
std::size_t planningThreadsWanted();

// Marks the calling thread as busy with a call while it lives: teams take
// only workers whose cores no such thread holds, so a host that calls from
// as many threads as it has cores gets none. Nested marks count once.
class CallerOnCore {
 public:
  CallerOnCore();
  ~CallerOnCore();
  CallerOnCore(const CallerOnCore&) = delete;
  CallerOnCore& operator=(const CallerOnCore&) = delete;
};

struct PoolWorker;
class PlanningPool;

class WorkerTeam {
 public:
  // A function run on every member of the team, with the member's index.
  struct Task {
    void (*run)(void* context, std::size_t member);
    void* context;
  };

  // Up to `wanted` - 1 idle workers join the caller; none when wanted <= 1.
  explicit WorkerTeam(std::size_t wanted);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Members, the caller included (member 0).
  std::size_t size() const { return workers_.size() + 1; }

  // Runs the task on every member at once and returns when all are done.
  void run(Task task);

  // Runs the task on every member but the caller's and returns at once;
  // join waits until all are done. Whatever the task reads must outlive join.
  void start(Task task);
  void join();

  template <typename Function>
  void run(Function& function) {
    run(Task{[](void* context, std::size_t member) { (*static_cast<Function*>(context))(member); },
             &function});
  }

 private:
  PlanningPool* pool_ = nullptr;  // kept alive while the team lives; null: the caller alone
  std::vector<PoolWorker*> workers_;
  std::atomic<bool> failed_{false};  // a worker's task threw: join reports it as a failed allocation
  bool running_ = false;             // started and not joined yet
};

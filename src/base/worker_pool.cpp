#include "base/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

// Where a worker stands with the task it was last handed.
enum TaskState : std::uint32_t { Done, Handed, Running, Withdrawn };

// One thread of the pool and the task it was last handed.
struct PoolWorker {
  std::thread thread;
  // Changes whenever the worker is handed a task or told to stop; it sleeps
  // on it in between.
  std::atomic<std::uint32_t> signal{0};
  // Handed by the caller; Running once the worker takes the task up, Done
  // when it finished. A caller that finished every chunk itself withdraws a
  // task not yet taken up, so that a late wake-up never holds the call.
  std::atomic<std::uint32_t> state{Done};
  std::atomic<bool> stop{false};  // read on every wake-up, also one for a task already withdrawn
  // These are written before `signal` changes.
  WorkerTeam::Task task{};
  std::size_t member = 0;
  std::atomic<bool>* failed = nullptr;
  PoolWorker* const* team = nullptr;  // the team's workers, member m at team[m - 1]
  std::size_t teamSize = 0;
};

namespace {

// The cores this process may run on: those of its affinity mask (taskset,
// a container's cpuset), else every core the machine has online.
unsigned machineCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A team hands its members tasks in quick succession (one per delivery a
// call places), so a member that finished one watches for the next for a
// few microseconds before it sleeps; a worker back in the pool then sleeps.
constexpr int WatchRounds = 4000;

template <typename Value>
void watchThenWait(const std::atomic<Value>& value, Value old, bool watch) {
  for (int round = 0; watch && round < WatchRounds; ++round) {
    if (value.load(std::memory_order_acquire) != old) return;
    __builtin_ia32_pause();
  }
  value.wait(old, std::memory_order_acquire);
}

// Wakes the members that member m passes the hand-over on to, 2m + 1 and
// 2m + 2, so that a team wakes as a tree and no one makes all the calls.
void wakeChildren(PoolWorker* const* team, std::size_t teamSize, std::size_t member) {
  for (std::size_t child = 2 * member + 1; child <= 2 * member + 2 && child <= teamSize; ++child)
    team[child - 1]->signal.notify_one();
}

void workerLoop(PoolWorker& worker) {
  std::uint32_t seen = 0;
  bool watch = false;  // only right after a hand-over
  for (;;) {
    watchThenWait(worker.signal, seen, watch);
    seen = worker.signal.load(std::memory_order_acquire);
    if (worker.stop.load(std::memory_order_acquire)) return;
    // Handed a task: the team is at work, so the next hand-over is near,
    // whether this one is still to run or was withdrawn.
    watch = true;
    std::uint32_t handed = Handed;
    if (!worker.state.compare_exchange_strong(handed, Running, std::memory_order_acq_rel)) continue;
    // Running: the caller waits for this worker, so its team is still there.
    wakeChildren(worker.team, worker.teamSize, worker.member);
    try {
      worker.task.run(worker.task.context, worker.member);
    } catch (...) {
      worker.failed->store(true, std::memory_order_relaxed);  // the caller rethrows it as a failed allocation
    }
    // Sequentially consistent, as every change a notify follows: the notify
    // wakes no one unless it sees a waiter, and a release store may pass
    // that look, leaving a caller that came to wait meanwhile asleep in join.
    worker.state.store(Done, std::memory_order_seq_cst);
    worker.state.notify_one();
  }
}

// Threads inside a call now, the outermost call of each counted once; a
// forked child counts its own thread alone.
std::atomic<std::int64_t> busyCallers{0};
thread_local int callDepth = 0;

}  // namespace

// The workers and which of them are idle. Teams hold pointers to its workers,
// so it lives until the last team that took part leaves, even past the
// process's exit handlers.
class PlanningPool {
 public:
  ~PlanningPool() {
    for (const auto& worker : workers_) {
      worker->stop.store(true, std::memory_order_release);
      worker->signal.fetch_add(1, std::memory_order_seq_cst);
      worker->signal.notify_one();
    }
    for (const auto& worker : workers_) worker->thread.join();
  }

  std::vector<PoolWorker*> take(std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!started_) start();
    std::vector<PoolWorker*> taken;
    // Only as many as there are cores that neither a call nor a worker holds.
    const auto callers = static_cast<std::size_t>(std::max<std::int64_t>(busyCallers.load(), 1));
    const std::size_t held = callers + (workers_.size() - idle_.size());
    const std::size_t cores = workers_.size() + 1;
    count = std::min({count, idle_.size(), cores > held ? cores - held : 0});
    taken.assign(idle_.end() - static_cast<std::ptrdiff_t>(count), idle_.end());
    idle_.resize(idle_.size() - count);
    return taken;
  }

  void giveBack(const std::vector<PoolWorker*>& workers) {
    std::lock_guard lock(mutex_);
    idle_.insert(idle_.end(), workers.begin(), workers.end());
  }

  std::mutex& mutex() { return mutex_; }

  std::size_t teams = 0;  // live teams that took part in it; guarded by poolMutex

 private:
  // A thread per core beside the caller's; none on a machine of one core.
  void start() {
    started_ = true;
    const unsigned cores = machineCores();
    for (unsigned w = 1; w < cores; ++w) {
      try {
        // Room first: once its thread runs, a worker must be kept.
        idle_.reserve(idle_.size() + 1);
        workers_.reserve(workers_.size() + 1);
        auto worker = std::make_unique<PoolWorker>();
        PoolWorker* raw = worker.get();
        worker->thread = std::thread([raw] { workerLoop(*raw); });
        // Named for the host's tools (top, gdb, perf); a failure is harmless.
        pthread_setname_np(worker->thread.native_handle(), "planning pool");
        idle_.push_back(raw);
        workers_.push_back(std::move(worker));
      } catch (const std::exception&) {
        return;  // a process short of threads or memory plans with the workers it has
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<PoolWorker>> workers_;
  std::vector<PoolWorker*> idle_;
  bool started_ = false;
};

namespace {

std::mutex poolMutex;          // guards `pool`, `poolClosed` and every pool's `teams`
PlanningPool* pool = nullptr;  // made on first use; a forked child drops its parent's
bool poolClosed = false;       // the process is leaving: teams made now plan alone
std::once_flag forkHandlers;

// Before fork: no other thread may hold the pool's locks in the child.
void lockForFork() {
  poolMutex.lock();
  if (pool != nullptr) pool->mutex().lock();
}
void unlockAfterFork() {
  if (pool != nullptr) pool->mutex().unlock();
  poolMutex.unlock();
}
// The child has none of the parent's workers: it forgets their pool (whose
// threads it cannot join) and makes its own when a call asks.
void resetInChild() {
  pool = nullptr;
  busyCallers.store(callDepth > 0 ? 1 : 0);
  poolMutex.unlock();
}

// The pool a new team takes part in, null once the process is leaving.
PlanningPool* enterPool() {
  std::call_once(forkHandlers, [] { ::pthread_atfork(lockForFork, unlockAfterFork, resetInChild); });
  std::lock_guard lock(poolMutex);
  if (poolClosed) return nullptr;
  if (pool == nullptr) pool = new PlanningPool;
  ++pool->teams;
  return pool;
}

// The last team of a pool already shut down stops and joins its workers.
void leavePool(PlanningPool* left) {
  PlanningPool* stopping = nullptr;
  {
    std::lock_guard lock(poolMutex);
    if (--left->teams == 0 && left != pool) stopping = left;
  }
  delete stopping;
}

// Unloading the library or leaving the process stops and joins the workers,
// at once when no call runs, else when the last running call's team ends.
struct PoolShutdown {
  ~PoolShutdown() {
    PlanningPool* stopping = nullptr;
    {
      std::lock_guard lock(poolMutex);
      poolClosed = true;
      std::swap(stopping, pool);
      if (stopping != nullptr && stopping->teams != 0) stopping = nullptr;
    }
    delete stopping;
  }
} poolShutdown;

}  // namespace

std::size_t planningThreadsWanted() {
  const char* setting = std::getenv("INSERTION_HEURISTICS_THREADS");
  if (setting != nullptr && *setting != '\0') {
    std::size_t threads = 0;
    const char* end = setting + std::strlen(setting);
    const auto [stop, code] = std::from_chars(setting, end, threads);
    if (code == std::errc{} && stop == end && threads > 0) return std::min<std::size_t>(threads, 1024);
  }
  return machineCores();
}

CallerOnCore::CallerOnCore() {
  if (callDepth++ == 0) busyCallers.fetch_add(1, std::memory_order_relaxed);
}

CallerOnCore::~CallerOnCore() {
  if (--callDepth == 0) busyCallers.fetch_sub(1, std::memory_order_relaxed);
}

WorkerTeam::WorkerTeam(std::size_t wanted) {
  if (wanted <= 1) return;
  pool_ = enterPool();
  if (pool_ != nullptr) workers_ = pool_->take(wanted - 1);
}

WorkerTeam::~WorkerTeam() {
  if (running_) {
    try {
      join();
    } catch (...) {  // a failure nobody waited for
    }
  }
  if (pool_ == nullptr) return;
  if (!workers_.empty()) pool_->giveBack(workers_);
  leavePool(pool_);
}

void WorkerTeam::start(Task task) {
  running_ = true;
  failed_.store(false, std::memory_order_relaxed);
  // Handed from the last member to the first: a member still watching takes
  // its task up at once and wakes its children, 2m + 1 and 2m + 2, whose
  // signals must have changed by then, or a sleeping child misses its wake
  // and is only withdrawn in join.
  for (std::size_t w = workers_.size(); w-- > 0;) {
    PoolWorker& worker = *workers_[w];
    worker.task = task;
    worker.member = w + 1;
    worker.failed = &failed_;
    worker.team = workers_.data();
    worker.teamSize = workers_.size();
    worker.state.store(Handed, std::memory_order_release);
    worker.signal.fetch_add(1, std::memory_order_seq_cst);
  }
  // Members 1 and 2 first; each member that takes the task up wakes two more.
  // One withdrawn before it woke leaves its children to the caller's withdrawal in join.
  wakeChildren(workers_.data(), workers_.size(), 0);
}

void WorkerTeam::join() {
  running_ = false;
  // The workers read what the task points to: each either never took the
  // task up (withdrawn now) or is waited for here.
  for (PoolWorker* worker : workers_) {
    std::uint32_t state = Handed;
    if (worker->state.compare_exchange_strong(state, Withdrawn, std::memory_order_acq_rel)) continue;
    while (state != Done && state != Withdrawn) {
      watchThenWait(worker->state, state, true);
      state = worker->state.load(std::memory_order_acquire);
    }
  }
  if (failed_.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

void WorkerTeam::run(Task task) {
  start(task);
  std::exception_ptr failure;
  try {
    task.run(task.context, 0);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      join();
    } catch (...) {  // the caller's own failure is the one to report
    }
    std::rethrow_exception(failure);
  }
  join();
}

/*
 * Runs a connection on a waiting thread, else on a new one, else on the caller's own. mutex_
 * guards the queue, the idle count, the thread list and the stop flag, but connections run outside
 * it.
 */
#include "connection_threads.h"

#include <system_error>
#include <utility>

thread_local bool ConnectionThreads::refusing_ = false;

void ConnectionThreads::enqueue(std::function<void()> connection) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (idle_ > 0) {
      --idle_;
      connections_.push_back(std::move(connection));
      ready_.notify_one();
      return;
    }
    if (threads_.size() < limit_) {
      try {
        // The thread gets a copy, so connection is still there to run below when no thread can
        // start.
        threads_.emplace_back([this, first = connection]() mutable { serve(std::move(first)); });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: the connection is refused like one beyond the limit.
      }
    }
  }
  refusing_ = true;
  connection();
  refusing_ = false;
}

void ConnectionThreads::serve(std::function<void()> first) {
  first();
  for (;;) {
    std::function<void()> connection;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return !connections_.empty() || stopping_; });
      // Empty here means stopping_; connections still queued are served before a thread leaves.
      if (connections_.empty()) {
        --idle_;
        return;
      }
      // enqueue counted this thread out of idle_ when it handed the connection over.
      connection = std::move(connections_.front());
      connections_.pop_front();
    }
    connection();
  }
}

void ConnectionThreads::shutdown() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Joined outside the mutex, which the threads need to leave serve. A second call finds none to
    // join.
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

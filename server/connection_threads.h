#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// httplib serves each connection on a thread of its task queue. This queue
// never lets a connection wait for a thread: it starts threads as needed up
// to `limit`, and a connection beyond that is handed over on the accepting
// thread itself with refusing() true, to be answered 503 and closed at once.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(unsigned limit) : limit_(limit) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> connection) override;
  // Lets every thread finish its connection, then joins them.
  void shutdown() override;

  // True while the calling thread runs a connection that found every thread busy.
  static bool refusing() { return refusing_; }

 private:
  void serve(std::function<void()> first);

  static thread_local bool refusing_;

  const unsigned limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> connections_;  // handed to idle threads, taken at once
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;  // threads waiting, less those already handed a connection
  bool stopping_ = false;
};

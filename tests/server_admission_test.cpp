/*
 * Exercises the gate that limits how many requests plan at once and how many may wait. tryEnter
 * hands out a ticket or refuses, waitForWorker blocks until the ticket's turn comes, and
 * destroying the ticket gives its place back. The tests check the capacity, the peak number of
 * workers, the order of the line, closing, and the reported waiting time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "admission.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Spins until the condition holds; a test that never gets there fails at its deadline.
template <typename Condition>
void waitUntil(Condition condition) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    // A fatal assertion returns from the enclosing function, which therefore has to be void.
    ASSERT_LT(steady_clock::now(), deadline);
    std::this_thread::sleep_for(milliseconds(1));
  }
}

TEST(Admission, AdmitsWorkersPlusQueueAndRefusesTheRest) {
  Admission admission(2, 1);
  std::vector<Admission::Ticket> tickets;
  for (int i = 0; i < 3; ++i) {
    auto ticket = admission.tryEnter();
    ASSERT_TRUE(ticket);
    tickets.push_back(std::move(*ticket));
  }
  EXPECT_FALSE(admission.hasRoom());
  EXPECT_FALSE(admission.tryEnter());
  // A ticket counts as waiting until waitForWorker is called, even though two workers are free
  // here.
  EXPECT_EQ(admission.counts().waiting, 3u);
  tickets.pop_back();
  EXPECT_TRUE(admission.hasRoom());
  EXPECT_TRUE(admission.tryEnter());  // and leaves again at once
  EXPECT_EQ(admission.counts().waiting, 2u);
}

TEST(Admission, NeverMoreWorkersThanGiven) {
  constexpr unsigned Workers = 3;
  // 3 workers and 13 waiting places admit all 16 requests.
  Admission admission(Workers, 13);
  std::atomic<unsigned> planning{0};
  std::atomic<unsigned> most{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 16; ++i) {
    requests.emplace_back([&] {
      auto ticket = admission.tryEnter();
      if (!ticket) return;
      ticket->waitForWorker();
      const unsigned now = ++planning;
      unsigned seen = most.load();
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // another thread has stored a value at least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(milliseconds(5));
      // Lowered while the ticket is still held; otherwise the next worker could be counted first
      // and the peak would read 4.
      --planning;
    });
  }
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(most.load(), Workers);
  EXPECT_EQ(admission.counts().planning + admission.counts().waiting, 0u);
}

TEST(Admission, WorkersGoInTheOrderOfTheLine) {
  Admission admission(1, 4);
  auto holder = admission.tryEnter();
  holder->waitForWorker();
  std::vector<int> order;
  std::vector<std::thread> line;
  for (int i = 0; i < 4; ++i) {
    line.emplace_back([&admission, &order, i] {
      auto ticket = admission.tryEnter();
      ticket->waitForWorker();
      order.push_back(i);  // one worker: one writer at a time
    });
    // The next thread starts only when this one is in line, or the scheduler would decide the
    // order.
    waitUntil([&] { return admission.counts().inLine == static_cast<unsigned>(i + 1); });
  }
  holder.reset();
  for (std::thread& request : line) request.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Admission, ClosedAdmitsNobodyButFinishesWhatItAdmitted) {
  Admission admission(1, 1);
  auto planning = admission.tryEnter();
  planning->waitForWorker();
  auto waiting = admission.tryEnter();
  admission.close();
  EXPECT_FALSE(admission.tryEnter());
  EXPECT_FALSE(admission.hasRoom());

  std::thread queued([&] {
    waiting->waitForWorker();
    // The one planning request is this thread, so the first ticket has already been released.
    EXPECT_EQ(admission.counts().planning, 1u);
    waiting.reset();
  });
  planning.reset();
  queued.join();
  EXPECT_EQ(admission.counts().planning + admission.counts().waiting, 0u);
  EXPECT_FALSE(admission.tryEnter());
}

TEST(Admission, WaitForWorkerTellsTheTimeInLine) {
  Admission admission(1, 1);
  auto holder = admission.tryEnter();
  holder->waitForWorker();
  std::optional<steady_clock::duration> waited;
  // The temporary ticket lives until the assignment is done, then gives its place back.
  std::thread queued([&] { waited = admission.tryEnter()->waitForWorker(); });
  waitUntil([&] { return admission.counts().inLine == 1; });
  std::this_thread::sleep_for(milliseconds(30));
  holder.reset();
  // The join must come before waited is read, since the other thread writes it without a lock.
  queued.join();
  ASSERT_TRUE(waited);
  EXPECT_GE(*waited, milliseconds(30));
}

}  // namespace

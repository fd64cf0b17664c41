// The planning pool: searches spread over its workers give the single
// thread's answers while many host threads call at once, in a forked child,
// and after the workers were taken by other calls.
#include <gtest/gtest.h>
#include <insertion_heuristics.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "instance_document.h"
#include "instance_generator.h"
#include "planner/insertion_heuristics.h"
#include "standard_output_capture.h"

namespace {

// A city whose every search is large enough to spread over the pool.
VehicleRoutingProblemInstance bigCity() {
  return generateCity(CityOptions{.couriers = 24,
                                  .places = 300,
                                  .shops = 30,
                                  .deliveriesNotStarted = 240,
                                  .deliveriesInProgress = 20,
                                  .seed = 7});
}

std::string planned(const VehicleRoutingProblemInstance& instance, std::size_t threads,
                    std::size_t taskSlots = 0, std::size_t plansPerTask = 0) {
  auto [solution, error] = InsertionHeuristics(
      instance, ScoringEngine::Fast, Deadline::never(),
      ParallelSearch{
          .threads = threads, .fromTrials = 0, .taskSlots = taskSlots, .plansPerTask = plansPerTask});
  return error ? *error : serializeSolution(solution);
}

std::string throughEntryPoint(const std::string& document) {
  char* result = GOInsertionHeuristics(const_cast<char*>(document.c_str()));
  std::string text = result;
  std::free(result);
  return text;
}

TEST(PlanningPool, ManyHostThreadsGetTheSingleThreadsAnswersWhileBigCallsRun) {
  const VehicleRoutingProblemInstance city = bigCity();
  const std::string cityAnswer = planned(city, 1);
  const std::string small = instance_document::encodeInstance(
      generateInstance({.couriers = 3, .deliveriesNotStarted = 12, .seed = 9}));
  StandardOutputCapture quiet;
  const std::string smallAnswer = throughEntryPoint(small);
  ASSERT_EQ(smallAnswer.front(), '{');

  std::vector<std::string> bigAnswers(2 * 3);
  std::vector<int> smallMismatches(32, 0);
  std::vector<std::thread> threads;
  for (std::size_t b = 0; b < 2; ++b) {
    threads.emplace_back([&, b] {
      for (std::size_t call = 0; call < 3; ++call) bigAnswers[b * 3 + call] = planned(city, 8);
    });
  }
  for (std::size_t t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      for (int call = 0; call < 100; ++call) smallMismatches[t] += throughEntryPoint(small) != smallAnswer;
    });
  }
  for (std::thread& thread : threads) thread.join();
  quiet.restore();
  for (const std::string& answer : bigAnswers) EXPECT_EQ(answer, cityAnswer);
  for (const int mismatches : smallMismatches) EXPECT_EQ(mismatches, 0);
}

// The city's 240 deliveries outrun the window's slots several times, and
// rings of a few tasks are full at nearly every post: whatever cannot be
// posted is scored in turn, to the same answer. The first tasks of a
// delivery score runs of plans of any length, the last one shorter.
TEST(PlanningPool, RingsAndRunsOfEverySizeGiveTheSameAnswer) {
  const VehicleRoutingProblemInstance city = bigCity();
  const std::string expected = planned(city, 1);
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 0}, {16, 3}, {100, 7}, {1024, 1}, {0, 0}, {0, 40}};
  for (const auto& [taskSlots, plansPerTask] : cases) {
    EXPECT_EQ(planned(city, 8, taskSlots, plansPerTask), expected)
        << taskSlots << " task slots, " << plansPerTask << " plans per task";
  }
}

// A city of a thousand places: its document's matrix is read, and the
// engine's copy of it made, by teams of every size, to the same answer.
TEST(PlanningPool, TeamsReadAndCopyALargeMatrixToTheSameAnswer) {
  const VehicleRoutingProblemInstance city = generateCity(
      CityOptions{.couriers = 12, .places = 1000, .shops = 40, .deliveriesNotStarted = 120, .seed = 11});
  const std::string expected = planned(city, 1);
  const std::string document = instance_document::encodeInstance(city);
  for (const std::size_t threads : {2, 3, 8, 16}) {
    auto [decoded, error] = deserializeInstance(document.c_str(), threads);
    ASSERT_FALSE(error.has_value()) << *error;
    EXPECT_EQ(decoded.CarDurationMatrix, city.CarDurationMatrix) << threads << " threads";
    EXPECT_EQ(planned(decoded, threads), expected) << threads << " threads";
  }
}

TEST(PlanningPool, AForkedChildPlansWithItsOwnWorkers) {
  const VehicleRoutingProblemInstance city = bigCity();
  const std::string expected = planned(city, 1);
  ASSERT_EQ(planned(city, 8), expected);  // the pool runs in the parent now
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's workers do not exist here: the child must make its own, or plan alone.
    const bool same = planned(city, 8) == expected && planned(city, 1) == expected;
    std::_Exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(planned(city, 8), expected);  // and the parent's pool still serves
}

TEST(PlanningPool, TheSettingBoundsTheThreadsOfOneCall) {
  const VehicleRoutingProblemInstance city = bigCity();
  const std::string expected = planned(city, 1);
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const auto cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
  const struct {
    const char* setting;  // nullptr: unset
    std::size_t threads;
  } cases[] = {{"1", 1}, {"2", 2}, {"16", 16}, {"0", cores}, {"many", cores}, {"", cores}, {nullptr, cores}};
  for (const auto& [setting, threads] : cases) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    if (setting == nullptr) {
      ::unsetenv("INSERTION_HEURISTICS_THREADS");
    } else {
      ::setenv("INSERTION_HEURISTICS_THREADS", setting, 1);
    }
    EXPECT_EQ(planningThreadsWanted(), threads);
    EXPECT_EQ(planned(city, 0), expected);  // 0: as the setting says
  }
  ::unsetenv("INSERTION_HEURISTICS_THREADS");
}

// Host threads busy with calls hold their cores: a team gets only the rest.
TEST(PlanningPool, ATeamGetsOnlyCoresThatNoCallHolds) {
  const std::size_t cores = planningThreadsWanted();
  if (cores < 3) GTEST_SKIP() << "fewer than three cores";
  const CallerOnCore self;
  {
    WorkerTeam team(cores);
    EXPECT_EQ(team.size(), cores);  // the caller and every worker
  }
  for (const std::size_t others : {cores - 2, cores - 1, cores + 3}) {
    SCOPED_TRACE(others);
    std::latch holding(static_cast<std::ptrdiff_t>(others));
    std::latch done(1);
    std::vector<std::thread> hosts;
    for (std::size_t h = 0; h < others; ++h) {
      hosts.emplace_back([&] {
        const CallerOnCore busy;
        const CallerOnCore nested;  // counts once
        holding.count_down();
        done.wait();
      });
    }
    holding.wait();
    const std::size_t expected = others >= cores - 1 ? 1 : cores - others;
    EXPECT_EQ(WorkerTeam(cores).size(), expected);
    done.count_down();
    for (std::thread& host : hosts) host.join();
  }
  EXPECT_EQ(WorkerTeam(cores).size(), cores);  // the cores are free again
}

// Unset, the setting means the cores this thread may run on, as taskset or a
// container's cpuset leave them.
TEST(PlanningPool, TheMachinesCoresAreThoseTheCallerMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "fewer than three cores to choose from";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two);
  }
  ::unsetenv("INSERTION_HEURISTICS_THREADS");
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  const std::size_t wanted = planningThreadsWanted();
  ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(wanted, 2u);
  EXPECT_EQ(planningThreadsWanted(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
}

// Members finish about when the caller stops watching for them and goes to
// sleep, so that their last change and its wait cross in every order. A wake
// the caller missed would hold it in join: a stall of five seconds fails the
// test, where a run takes well under a millisecond.
TEST(PlanningPool, ACallerWaitingForItsMembersIsWokenWhenTheyFinish) {
  if (planningThreadsWanted() < 2) GTEST_SKIP() << "one core";
  constexpr long Runs = 1000000;  // on a busy machine most are over before a member wakes
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::atomic<long> done{0};
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    unsigned seed = 12345;
    for (long run = 0; run < Runs && std::chrono::steady_clock::now() < stop; ++run) {
      seed = seed * 1103515245u + 12345u;
      const unsigned pauses = 3000 + (seed >> 16) % 3000;  // around the caller's watch
      WorkerTeam team(3);
      auto task = [&](std::size_t member) {
        for (unsigned i = 0; member != 0 && i < pauses; ++i) __builtin_ia32_pause();
      };
      team.run(task);
      done.fetch_add(1, std::memory_order_relaxed);
    }
    finished.store(true);
  });
  auto progressed = std::chrono::steady_clock::now();
  for (long last = -1; !finished.load();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long now = done.load(std::memory_order_relaxed);
    if (now != last) {
      last = now;
      progressed = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - progressed > std::chrono::seconds(5) && !finished.load()) {
      ADD_FAILURE() << "the caller is still waiting for its members after " << now << " runs";
      std::fflush(stdout);
      std::_Exit(1);  // the caller cannot be joined
    }
  }
  caller.join();
  EXPECT_GT(done.load(), 0);
}

}  // namespace

// Back-to-back hand-overs on an idle pool: the first members still watch for
// their next task while the deeper ones, done long before, sleep. Each member
// must still be woken and take its task up, rather than be withdrawn when the
// caller stops waiting, so every round sees the whole team arrive.
TEST(PlanningPool, ACallOnAnIdlePoolGetsEveryMemberItAskedFor) {
  const std::size_t cores = std::min<std::size_t>(planningThreadsWanted(), 16);
  if (cores < 4) GTEST_SKIP() << "fewer than four cores";
  WorkerTeam team(cores);
  ASSERT_EQ(team.size(), cores);  // an idle pool gives every member asked for
  for (int round = 0; round < 1000; ++round) {
    std::atomic<std::size_t> arrived{0};
    auto task = [&](std::size_t member) {
      arrived.fetch_add(1);
      if (member == 0) {
        // Bounded: a member that missed its wake never arrives.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived.load() < team.size() && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::yield();
      } else if (member <= 2) {
        // The members the caller wakes itself finish last, still watching at the next hand-over.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    };
    team.run(task);
    ASSERT_EQ(arrived.load(), team.size()) << "round " << round;
  }
}

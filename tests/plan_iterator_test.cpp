/*
 * Walks plans with a trial pickup and drop merged in and compares the nodes that come out with the
 * expected sequence. NewPlanIterator ties a plan to an Insertion, then HasNext and Next alternate
 * until planLen nodes have been yielded. A table of valid trials runs through one loop that checks
 * the counters after each step. Separate tests cover the starting state, trials whose indices do
 * not fit the plan, and calls past the end.
 */
#include "planner/plan_iterator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// All five values differ, so a swapped, repeated or lost node changes the compared sequence.
constexpr Node S = 100, A = 101, B = 102, P = 7, D = 8;

// Both indices are places in the merged sequence, not in the plan, so dropIdx counts a pickup that
// comes earlier: pickAndDrop(1, 2) on {S} gives {S, P, D}.
Insertion pickAndDrop(std::int64_t pickIdx, std::int64_t dropIdx) {
  return {true, true, pickIdx, dropIdx, P, D};
}
// The half that is switched off carries index 0 and node 0, so a walk that ignored the flag would
// yield a 0 at the front.
Insertion pickOnly(std::int64_t pickIdx) { return {true, false, pickIdx, 0, P, 0}; }
Insertion dropOnly(std::int64_t dropIdx) { return {false, true, 0, dropIdx, 0, D}; }

struct WalkCase {
  std::string name;
  Plan plan;
  Insertion trial;
  // Length of the merged sequence: the plan's size plus one for each flag that is set, so three
  // nodes with both flags set make 5.
  std::int64_t planLen;
  std::vector<Node> yields;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class PlanWalk : public testing::TestWithParam<WalkCase> {};

// Walks as penalty does (HasNext before every Next), checking the walk's
// invariants after every step.
TEST_P(PlanWalk, YieldsTheMergedSequenceAndKeepsItsInvariants) {
  const WalkCase& c = GetParam();
  const Plan before = c.plan;
  PlanIterator walk = NewPlanIterator(c.plan, c.trial);
  EXPECT_EQ(walk.planLen, c.planLen);
  // The walk points at the caller's plan instead of copying it, so the plan must outlive the walk.
  EXPECT_EQ(walk.plan, &c.plan);
  std::vector<Node> yielded;
  // The size check lets one surplus node through, enough to fail the comparison below, and then
  // ends a walk that would otherwise never stop.
  while (walk.HasNext() && yielded.size() <= c.yields.size()) {
    yielded.push_back(walk.Next());
    EXPECT_EQ(walk.position, static_cast<std::int64_t>(yielded.size()));
    // Each step consumes exactly one source. In PickupAt1DropAt3, after S, P, A, this reads 3 = 2
    // + 1 + 0.
    EXPECT_EQ(walk.position, walk.planIdx + (walk.hasPicked ? 1 : 0) + (walk.hasDropped ? 1 : 0));
    EXPECT_LE(walk.position, walk.planLen);
  }
  EXPECT_EQ(yielded, c.yields);
  EXPECT_EQ(walk.planIdx, static_cast<std::int64_t>(c.plan.size()));
  EXPECT_EQ(walk.hasPicked, c.trial.pick);
  EXPECT_EQ(walk.hasDropped, c.trial.drop);
  EXPECT_FALSE(walk.HasNext());
  EXPECT_FALSE(walk.HasNext());  // stays false
  EXPECT_EQ(c.plan, before);
}

INSTANTIATE_TEST_SUITE_P(
    WalkTable, PlanWalk,
    testing::Values(
        WalkCase{"NoTrial", {S, A, B}, Insertion{}, 3, {S, A, B}},
        WalkCase{"PickupAt1DropAt3", {S, A, B}, pickAndDrop(1, 3), 5, {S, P, A, D, B}},
        WalkCase{"DropAtPlanLength", {S, A, B}, dropOnly(3), 4, {S, A, B, D}},
        WalkCase{"DropAt1", {S, A, B}, dropOnly(1), 4, {S, D, A, B}},
        WalkCase{"BothBehindTheOnlyNode", {S}, pickAndDrop(1, 2), 3, {S, P, D}},
        WalkCase{"PickupAt0", {S, A}, pickOnly(0), 3, {P, S, A}},
        WalkCase{"DropBeforePickup", {S, A}, pickAndDrop(2, 1), 4, {S, D, P, A}},
        WalkCase{"BothAfterTheLastNode", {S, A, B}, pickAndDrop(3, 4), 5, {S, A, B, P, D}},
        WalkCase{
            "FlagsOffIgnoreIndicesAndNodes", {S, A, B}, Insertion{false, false, 1, 2, P, D}, 3, {S, A, B}},
        WalkCase{
            "PickupFlagOffIgnoresItsIndex", {S, A, B}, Insertion{false, true, 1, 2, P, D}, 4, {S, A, D, B}},
        WalkCase{
            "DropFlagOffIgnoresItsIndex", {S, A, B}, Insertion{true, false, 2, 1, P, D}, 4, {S, A, P, B}},
        WalkCase{"EmptyPlanNoTrial", {}, Insertion{}, 0, {}},
        WalkCase{"EmptyPlanBothTrialNodes", {}, pickAndDrop(0, 1), 2, {P, D}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(PlanIterator, StartsAtTheBeginningWithTheTrialCopiedIn) {
  const Plan plan{S, A};
  const Insertion trial = pickAndDrop(1, 2);
  const PlanIterator walk = NewPlanIterator(plan, trial);
  EXPECT_EQ(walk.planIdx, 0);
  EXPECT_EQ(walk.position, 0);
  EXPECT_FALSE(walk.hasPicked);
  EXPECT_FALSE(walk.hasDropped);
  EXPECT_EQ(walk.insertion.pickIdx, 1);
  EXPECT_EQ(walk.insertion.dropIdx, 2);
  EXPECT_EQ(walk.insertion.pickNode, P);
  EXPECT_EQ(walk.insertion.dropNode, D);
}

// Out of contract: the walk must stay inside the plan (the sanitizer build
// checks the reads) and still end after planLen calls.
struct BrokenTrialCase {
  std::string name;
  Insertion trial;
  std::vector<Node> yields;
};

// A place with neither a plan node left nor a matching trial index yields NoNode. With pickOnly(5)
// on two nodes planLen is 3, so S and A fill places 0 and 1, and place 2 stays empty because 5 is
// never reached.
TEST(PlanIterator, ATrialOutsideTheContractYieldsNoNodeInsteadOfReadingPastThePlan) {
  const Plan plan{S, A};
  const BrokenTrialCase cases[] = {
      {"pickup index past the merged end", pickOnly(5), {S, A, NoNode}},
      {"negative drop index", dropOnly(-1), {S, A, NoNode}},
      {"both on one index", pickAndDrop(1, 1), {S, P, A, NoNode}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanIterator walk = NewPlanIterator(plan, c.trial);
    std::vector<Node> yielded;
    while (walk.HasNext() && yielded.size() < 10) yielded.push_back(walk.Next());
    EXPECT_EQ(yielded, c.yields);
    // The plan index stops at the plan's size even on the steps that yield NoNode.
    EXPECT_EQ(walk.planIdx, 2);
  }
}

TEST(PlanIterator, NextPastTheEndYieldsNoNodeAndHasNextStaysFalse) {
  const Plan plan{S};
  PlanIterator walk = NewPlanIterator(plan, Insertion{});
  ASSERT_TRUE(walk.HasNext());
  EXPECT_EQ(walk.Next(), S);
  EXPECT_FALSE(walk.HasNext());
  EXPECT_EQ(walk.Next(), NoNode);
  EXPECT_EQ(walk.Next(), NoNode);
  EXPECT_FALSE(walk.HasNext());
  EXPECT_EQ(walk.planIdx, 1);
}

}  // namespace

/*
 * Runs Max and Insert through tables of cases, with the extremes of the signed 64-bit range among
 * them. Each row is traced, so a failure names its inputs.
 */
#include "planner/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct MaxCase {
  std::int64_t x;
  std::int64_t y;
  std::int64_t larger;
};

TEST(Max, GivesTheLargerOfTwoSignedValues) {
  // The rows with INT64_MIN and INT64_MAX would catch a comparison done by subtraction, which
  // overflows there.
  const MaxCase cases[] = {
      {1, 2, 2},
      {2, 1, 2},
      {-5, -3, -3},
      {-1, 0, 0},
      {7, 7, 7},
      {INT64_MIN, INT64_MAX, INT64_MAX},
      {INT64_MAX, -1, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(Max(c.x, c.y), c.larger);
  }
}

struct InsertCase {
  std::vector<Node> sequence;
  std::int64_t index;
  std::vector<Node> result;
};

TEST(Insert, PlacesTheNodeAtTheIndexAppendsPastTheEndAndIgnoresNegativeIndices) {
  // Every row inserts node 9. A negative index must leave the sequence alone; converted to
  // unsigned it would look like one far past the end and append.
  const InsertCase cases[] = {
      {{5, 6, 7}, 0, {9, 5, 6, 7}},
      {{5, 6, 7}, 2, {5, 6, 9, 7}},
      {{5, 6, 7}, 3, {5, 6, 7, 9}},
      {{5, 6, 7}, 10, {5, 6, 7, 9}},
      {{5, 6, 7}, INT64_MAX, {5, 6, 7, 9}},
      {{5, 6, 7}, -1, {5, 6, 7}},
      {{5, 6, 7}, INT64_MIN, {5, 6, 7}},
      {{}, 0, {9}},
      {{}, 4, {9}},
      {{}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " into " << testing::PrintToString(c.sequence));
    // Insert returns a new sequence, so the one passed in must compare equal to this copy
    // afterwards.
    const std::vector<Node> before = c.sequence;
    const std::vector<Node> result = Insert(c.sequence, 9, c.index);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(c.sequence, before);
  }
}

}  // namespace

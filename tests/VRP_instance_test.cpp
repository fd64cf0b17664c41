/*
 * Checks the text a time window gives for its node, bounds, hardness and weight. Each test sets
 * the process's zone through the fixture's use() and then walks one shared table, comparing
 * window.String() with the column for that zone. The bounds are epoch seconds shown as local hours
 * and minutes, so a zone has to be set before the first call.
 */
#include "documents/VRP_instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and puts the process's zone back afterwards.
class LocalZone : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different zones, so absence is restored as absence.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use(const char* zone) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; localtime_r need not reread it by itself.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2023-11-15 09:05:59 UTC.
constexpr std::int64_t NineFiveFiftyNine = 1700039159;

struct TextCase {
  const char* name;
  TimeWindowConstraint window;
  const char* inUtc;
  const char* oneHourAhead;
};

const TextCase textCases[] = {
    {"open on both sides",
     {7, false, 0, MaxTimestampValue, 3},
     "node 7:  ->  | soft | 3",
     "node 7:  ->  | soft | 3"},
    {"seconds are dropped",
     {1, true, NineFiveFiftyNine, NineFiveFiftyNine + 3600, 2},
     "node 1: 09:05 -> 10:05 | hard | 2",
     "node 1: 10:05 -> 11:05 | hard | 2"},
    {"negative start shows nothing",
     {2, false, -60, 0, 0},
     "node 2:  -> 00:00 | soft | 0",
     "node 2:  -> 01:00 | soft | 0"},
    {"negative end shows a time",
     {3, false, 0, -60, 1},
     "node 3:  -> 23:59 | soft | 1",
     "node 3:  -> 00:59 | soft | 1"},
    {"start of one second",
     {4, false, 1, MaxTimestampValue - 1, 1},
     "node 4: 00:00 -> 03:14 | soft | 1",
     "node 4: 01:00 -> 04:14 | soft | 1"},
    {"end of day wraps",
     {5, true, 86399, 86400, -9},
     "node 5: 23:59 -> 00:00 | hard | -9",
     "node 5: 00:59 -> 01:00 | hard | -9"},
    {"64-bit numbers",
     {INT64_MIN, false, 0, MaxTimestampValue, INT64_MAX},
     "node -9223372036854775808:  ->  | soft | 9223372036854775807",
     "node -9223372036854775808:  ->  | soft | 9223372036854775807"},
    {"times beyond the calendar",
     {6, false, INT64_MAX, INT64_MIN, 0},
     "node 6: ??:?? -> ??:?? | soft | 0",
     "node 6: ??:?? -> ??:?? | soft | 0"},
};

TEST_F(LocalZone, WindowTextInUtc) {
  use("UTC0");
  for (const auto& [name, window, inUtc, oneHourAhead] : textCases) EXPECT_EQ(window.String(), inUtc) << name;
}

TEST_F(LocalZone, WindowTextOneHourAheadOfUtc) {
  // POSIX counts offsets westward, so -1 after the name <+01> puts local time one hour ahead of
  // UTC.
  use("<+01>-1");
  for (const auto& [name, window, inUtc, oneHourAhead] : textCases) {
    EXPECT_EQ(window.String(), oneHourAhead) << name;
  }
}

}  // namespace

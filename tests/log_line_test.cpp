/*
 * Pins how a duration becomes text: nanosecond counts turn into seconds, chosen values show where
 * plain decimals give way to exponent form, and random values must survive the way back through
 * from_chars.
 */
#include "boundary/log_line.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "boundary/monotonic_clock.h"

namespace {

struct SecondsCase {
  double seconds;
  const char* text;
};

TEST(FormatSeconds, UsesPlainDecimalsForExponentsMinusFourToFiveElseExponentForm) {
  const SecondsCase cases[] = {
      {0, "0"},
      {2, "2"},
      {12, "12"},
      {0.25, "0.25"},
      {0.0001, "0.0001"},
      {4.5e-05, "4.5e-05"},
      {4e-05, "4e-05"},
      {1234567.5, "1.2345675e+06"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {123456.789, "123456.789"},
      {0.00012, "0.00012"},
      {1.5e-9, "1.5e-09"},
      {3.000000001, "3.000000001"},
      {1e100, "1e+100"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatSeconds(seconds), text) << seconds;
}

TEST(FormatSeconds, ReadsBackAsTheSameDouble) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-10, 8);
  for (int n = 0; n < 20000; ++n) {
    // Drawing the exponent evenly spreads the values from 1e-10 to 1e8, so both sides of the
    // switches at 1e-4 and 1e6 are covered.
    const double seconds = std::pow(10.0, exponent(random));
    const std::string text = formatSeconds(seconds);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, seconds) << text;
  }
}

TEST(ElapsedSeconds, AddsWholeSecondsAndTheNanosecondRestApart) {
  EXPECT_EQ(elapsedSeconds(45000), 4.5e-05);
  EXPECT_EQ(elapsedSeconds(2000000000), 2.0);
  EXPECT_EQ(elapsedSeconds(1234567500000000), 1234567.5);
  // The expected value is built in the same two steps, since rounding can depend on how the sum is
  // formed.
  EXPECT_EQ(elapsedSeconds(1000000001), 1.0 + 1.0 / 1e9);
}

}  // namespace

/*
 * Checks the JSON text serializeSolution writes, first against exact expected strings and then by
 * reading written plans back through the instance decoder. The function returns one string, which
 * holds either the document or, for a number JSON cannot express, the error message.
 */
#include "documents/solution_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "documents/instance_decoder.h"

namespace {

TEST(SerializeSolution, WritesTheCompactDocument) {
  struct Case {
    const char* name;
    VehicleRoutingProblemSolution solution;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // An empty inner list is written as null, but an empty outer list as []. The doubles cover
  // negative zero, a value that needs an exponent and the smallest positive double. The int64
  // limits must keep all their digits.
  const Case cases[] = {
      {"three couriers",
       {{{0, 5, 6}, {1}, {}}, {}, {}},
       R"({"plans":[[0,5,6],[1],null],"etas":[],"etds":[]})"},
      {"no couriers", {}, R"({"plans":[],"etas":[],"etds":[]})"},
      {"only empty plans", {{{}, {}}, {}, {}}, R"({"plans":[null,null],"etas":[],"etds":[]})"},
      {"extreme nodes",
       {{{-1, INT64_MIN, INT64_MAX, 0, 10, -10}}, {}, {}},
       R"({"plans":[[-1,-9223372036854775808,9223372036854775807,0,10,-10]],"etas":[],"etds":[]})"},
      {"times when given",
       {{{0}}, {{1.5, 0.1, -0.0, 1e21, 5e-324}, {}}, {{2}}},
       R"({"plans":[[0]],"etas":[[1.5,0.1,-0,1e+21,5e-324],null],"etds":[[2]]})"},
      {"NaN cannot be written",
       {{{0}}, {{nan}}, {}},
       "cannot encode NaN in VehicleRoutingProblemSolution.etas: JSON has no such number"},
      {"infinity cannot be written",
       {{{0}}, {}, {{1, -infinity}}},
       "cannot encode an infinite number in VehicleRoutingProblemSolution.etds: JSON has no such number"},
  };
  for (const auto& [name, solution, expected] : cases)
    EXPECT_EQ(serializeSolution(solution), expected) << name;
}

// The written plans read back as the same nodes through the reader.
TEST(SerializeSolution, WrittenPlansReadBack) {
  VehicleRoutingProblemSolution solution;
  // Plan lengths run from 0 to 6, so couriers 0, 7, 14 and so on get empty plans. These are
  // written as null and must read back as empty lists for the comparison at the end to hold.
  for (std::int64_t courier = 0; courier < 40; ++courier) {
    Plan plan;
    for (std::int64_t node = 0; node < courier % 7; ++node) plan.push_back(courier * 1000003 - node * 99991);
    solution.Plans.push_back(plan);
  }
  const std::string document = serializeSolution(solution);
  // The plans are lists of integers, as "previous_plans" holds them.
  std::string asInstance = document;
  // Skips the opening brace and replaces the 7 characters of "plans", quotes included. This relies
  // on plans being the first key and on no space before it. The etas and etds keys stay in the
  // document, and the reader must accept them.
  asInstance.replace(1, 7, "\"previous_plans\"");
  const auto [instance, error] = deserializeInstance(asInstance.c_str());
  ASSERT_FALSE(error.has_value()) << *error;
  EXPECT_EQ(instance.PreviousPlans, solution.Plans);
}

}  // namespace

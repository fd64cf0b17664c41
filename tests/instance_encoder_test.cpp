/*
 * Checks that instance documents survive being written and read back, that their text has a fixed
 * layout, and that numbers JSON cannot express are refused. Round trips go from a record through
 * the encoder and the decoder, and both records are then compared as compact text. Generated
 * instances cover ordinary shapes and a handmade one covers the extremes, while the layout and
 * refusal tests look at the encoder alone.
 */
#include "documents/instance_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "documents/instance_decoder.h"
#include "instance_document.h"
#include "instance_generator.h"

namespace {

using Instance = VehicleRoutingProblemInstance;

// A failed encoding is recorded without stopping the caller, which still gets the document back;
// the error is dereferenced only when there is one.
std::string encoded(const Instance& instance) {
  auto [document, error] = encodeInstanceDocument(instance);
  EXPECT_FALSE(error) << *error;
  return document;
}

// The decoder makes of the document the record it was written from: compared
// through the compact writer the tests share, which writes every field.
void expectRoundTrip(const Instance& instance) {
  const std::string document = encoded(instance);
  auto [decoded, error] = deserializeInstance(document.c_str());
  // The fatal assertion leaves only this helper, so a decoding failure skips the comparison but
  // the calling test goes on.
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(instance_document::encodeInstance(decoded), instance_document::encodeInstance(instance));
}

TEST(EncodeInstanceDocument, DecodesBackToTheSameRecord) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    GeneratedInstanceOptions options;
    // All options derive from the seed: seed 5 gives 6 couriers, 2 deliveries in progress, a
    // previous plan length of 1 and no capacities.
    options.couriers = 1 + static_cast<std::int64_t>(seed);
    options.deliveriesNotStarted = 20;
    options.deliveriesInProgress = static_cast<std::int64_t>(seed % 3);
    options.previousPlanLength = static_cast<std::int64_t>(seed % 2);
    options.withCapacities = seed % 2 == 0;
    options.seed = seed;
    Instance instance = generateInstance(options);
    // Holds for seeds 3 and 6, one without capacities and one with them.
    if (seed % 3 == 0) instance.CarDistanceMatrix = instance.CarDurationMatrix;
    expectRoundTrip(instance);
  }
  // What the generator never makes: a null window, soft and hard ones, the
  // extremes of int64 and of doubles, an empty row, plans that are empty.
  Instance odd;
  odd.CarDurationMatrix = {{0.0, -0.0, 5e-324}, {std::numeric_limits<double>::max(), 0.1, 1e22}, {}};
  odd.NumPlansToCreate = 2;
  odd.Starts = {0, 1};
  odd.NodeTimeWindows = {std::nullopt, TimeWindowConstraint{1, true, INT64_MIN, INT64_MAX, -7}};
  odd.StartTimeWindows = {TimeWindowConstraint{0, false, 10, 20, 1}, std::nullopt};
  odd.PreviousPlans = {{}, {1, 2}};
  odd.PickupServiceTime = -3;
  expectRoundTrip(odd);
}

TEST(EncodeInstanceDocument, WritesOneKeyAndOneRowPerLineWithFractions) {
  Instance instance;
  instance.CarDurationMatrix = {{0, 1.5}, {2, 0}};
  instance.NumPlansToCreate = 1;
  instance.Starts = {0};
  instance.NodeTimeWindows = {TimeWindowConstraint{1, true, 5, 9, 1}};
  // Whole matrix values gain a fraction, 2 becoming 2.0, while integer fields stay bare. The empty
  // ends list is written as [], but the unset distance matrix gets no key.
  EXPECT_EQ(encoded(instance),
            "{\n"
            "\"car_duration_matrix\":[\n[0.0,1.5],\n[2.0,0.0]\n],\n"
            "\"num_plans_to_create\":1,\n"
            "\"starts\":[0],\n\"ends\":[],\n\"pickup_nodes\":[],\n\"drop_nodes\":[],\n"
            "\"deliveries_not_started\":[],\n\"deliveries_in_progress\":[],\n"
            "\"node_time_windows\":[\n{\"node\":1,\"is_hard\":true,\"from_time\":5,\"to_time\":9,\"weight\":"
            "1}\n],\n"
            "\"start_time_windows\":[],\n"
            "\"pickup_service_time\":0,\n\"drop_service_time\":0\n"
            "}\n");
}

TEST(EncodeInstanceDocument, RefusesWhatJsonCannotHoldWithItsPlace) {
  Instance instance;
  instance.CarDurationMatrix = {{0, 1}, {2, std::nan("")}};
  EXPECT_EQ(encodeInstanceDocument(instance).error, "car_duration_matrix[1][1] is nan");
  // The nan has to go first, or the duration matrix would still be refused and the infinity could
  // not be the reported error.
  instance.CarDurationMatrix[1][1] = 0;
  instance.CarDistanceMatrix = {{-std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(encodeInstanceDocument(instance).error, "car_distance_matrix[0][0] is -inf");
}

}  // namespace

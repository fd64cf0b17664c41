/*
 * Feeds routing problem files to readLiLim() and checks the instance built from them or the exact
 * message that refuses them. Each call gives an instance and an optional error: texts that must
 * succeed go through the helper read(), and refusals are checked on the error itself. Several
 * tests share one small file of three pairs and change an option or a piece of its text, so that a
 * difference in the result has a known cause. The last test reads files from disk and needs them
 * in the folder that liLimFolder() returns.
 */
#include "documents/li_lim_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "li_lim_instances.h"
#include "test_files.h"

namespace {

using Instance = VehicleRoutingProblemInstance;

// Three pairs around a depot at (0, 0): pickups 1, 2 and 6 (their
// deliveries 3, 4 and 5), so that pickup order differs from delivery order.
// Pickup service times 5, 0, 7 and delivery ones 4, 4, 9: the pickups' kind
// value is the smaller of the tied 5 and 7, pickup 2 of its own 0 is left out.
constexpr const char* SmallFile =
    "3\t30\t1\r\n"
    "0\t0\t0\t0\t0\t1000\t0\t0\t0\r\n"
    "1\t3\t4\t10\t10\t100\t5\t0\t3\r\n"
    "2\t-3\t4\t20\t20\t200\t0\t0\t4\r\n"
    "3\t6\t8\t-10\t30\t300\t4\t1\t0\r\n"
    "4\t0\t1.5\t-20\t40\t400\t4\t2\t0\r\n"
    "5\t1\t0\t-5\t50\t500\t9\t6\t0\r\n"
    "6\t0\t-2\t5\t60\t600\t7\t0\t5\r\n";

Instance read(const std::string& text, const LiLimOptions& options = {}) {
  auto [instance, error] = readLiLim(text, options);
  // GoogleTest evaluates the streamed part only when the check fails, so *error is reached only
  // when there is an error. The caller then goes on with whatever instance came back.
  EXPECT_FALSE(error) << *error;
  return instance;
}

TEST(ReadLiLim, MapsEveryFieldOfASmallFile) {
  // A node line holds id, x, y, demand, ready time, due time, service time, pickup and delivery.
  // "1 3 4 10 10 100 5 0 3" is thus a pickup at (3, 4) with demand 10, window 10 to 100 and
  // service time 5, delivered at node 3.
  const Instance instance = read(SmallFile);
  ASSERT_EQ(instance.CarDurationMatrix.size(), 7u);
  // Travel times are straight-line distances divided by the speed, here 1: node 1 at (3, 4) is 5
  // from the depot, and node 2 at (-3, 4) is 6 from node 1.
  EXPECT_EQ(instance.CarDurationMatrix[0][1], 5.0);
  EXPECT_EQ(instance.CarDurationMatrix[1][0], 5.0);
  EXPECT_EQ(instance.CarDurationMatrix[1][3], 5.0);
  EXPECT_EQ(instance.CarDurationMatrix[2][1], 6.0);
  EXPECT_EQ(instance.CarDurationMatrix[4][4], 0.0);
  // Fractions are kept: sqrt(3^2 + 2.5^2).
  EXPECT_EQ(instance.CarDurationMatrix[1][4], std::sqrt(15.25));
  EXPECT_EQ(instance.NumPlansToCreate, 3);
  EXPECT_EQ(instance.Starts, (std::vector<Node>{0, 0, 0}));
  EXPECT_EQ(instance.Ends, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(instance.PickupServiceTime, 5);
  EXPECT_EQ(instance.DropServiceTime, 4);
  // Node 6 is listed although its own 7 differs from the common 5: what counts is that a node has
  // a service time, not how long it is.
  EXPECT_EQ(instance.PickupNodes, (std::vector<Node>{1, 6}));
  EXPECT_EQ(instance.DropNodes, (std::vector<Node>{3, 4, 5}));
  EXPECT_EQ(instance.DeliveriesNotStarted, (std::vector<DeliveryPair>{{1, 3}, {2, 4}, {6, 5}}));
  EXPECT_TRUE(instance.DeliveriesInProgress.empty());
  EXPECT_TRUE(instance.PreviousPlans.empty());
  ASSERT_EQ(instance.NodeTimeWindows.size(), 7u);
  for (std::size_t node = 0; node < 7; ++node) {
    const TimeWindowConstraint& window = *instance.NodeTimeWindows[node];
    EXPECT_EQ(window.Node, static_cast<Node>(node));
    EXPECT_TRUE(window.IsHard);
    EXPECT_EQ(window.Weight, 1);
  }
  // Ready and due times count from the epoch, so they are added to it; the depot's 0 to 1000
  // becomes the epoch to the epoch plus 1000.
  EXPECT_EQ(instance.NodeTimeWindows[0]->FromTime, LiLimDefaultEpoch);
  EXPECT_EQ(instance.NodeTimeWindows[0]->ToTime, LiLimDefaultEpoch + 1000);
  EXPECT_EQ(instance.NodeTimeWindows[6]->FromTime, LiLimDefaultEpoch + 60);
  EXPECT_EQ(instance.NodeTimeWindows[6]->ToTime, LiLimDefaultEpoch + 600);
  EXPECT_TRUE(instance.StartTimeWindows.empty());
  EXPECT_EQ(instance.CourierCapacities, (std::vector<std::int64_t>{30, 30, 30}));
  EXPECT_EQ(instance.StartUtilizations, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(instance.NodeDemands, (std::vector<std::int64_t>{0, 10, 20, -10, -20, -5, 5}));
}

TEST(ReadLiLim, TakesTheEpochTheCouriersAndLeavesCapacitiesOutOnRequest) {
  LiLimOptions options;
  options.epoch = -100;
  options.couriers = 5;
  // Turning capacities off empties all three lists about loads together: capacities, starting
  // loads and demands.
  options.capacities = false;
  const Instance instance = read(SmallFile, options);
  EXPECT_EQ(instance.NumPlansToCreate, 5);
  EXPECT_EQ(instance.Starts.size(), 5u);
  // A negative epoch is allowed: the file's 10 to 100 becomes -90 to 0.
  EXPECT_EQ(instance.NodeTimeWindows[1]->FromTime, -90);
  EXPECT_EQ(instance.NodeTimeWindows[1]->ToTime, 0);
  EXPECT_TRUE(instance.CourierCapacities.empty());
  EXPECT_TRUE(instance.StartUtilizations.empty());
  EXPECT_TRUE(instance.NodeDemands.empty());

  // Zero asks for no couriers at all and does not fall back on the file's 3.
  options.couriers = 0;
  EXPECT_TRUE(read(SmallFile, options).Starts.empty());
  options.couriers = -1;
  EXPECT_EQ(readLiLim(SmallFile, options).error, "the courier count -1 is negative");
}

TEST(ReadLiLim, DividesByTheSpeedAndReadsSpeedZeroAsOne) {
  std::string text = SmallFile;
  // The first match is the end of the header line, so only the speed changes. Speed 2 halves the 5
  // between depot and node 1.
  text.replace(text.find("\t1\r\n"), 4, "\t2\r\n");
  EXPECT_EQ(read(text).CarDurationMatrix[0][1], 2.5);
  text.replace(text.find("\t2\r\n"), 4, "\t0\r\n");
  EXPECT_EQ(read(text).CarDurationMatrix[0][1], 5.0);
}

TEST(ReadLiLim, AllZeroServiceTimesListEveryNode) {
  // Spaces, bare line feeds and a closing -1 stand here in place of the small file's tabs and CR
  // LF; both layouts are read.
  std::string text = "1 10 1\n0 0 0 0 0 100 0 0 0\n1 1 0 1 0 100 0 0 2\n2 2 0 -1 0 100 0 1 0\n-1\n";
  const Instance instance = read(text);
  EXPECT_EQ(instance.PickupServiceTime, 0);
  EXPECT_EQ(instance.DropServiceTime, 0);
  // With no service time anywhere there is nothing to tell nodes apart by. Leaving out the zeros,
  // as in the small file, would empty both lists.
  EXPECT_EQ(instance.PickupNodes, (std::vector<Node>{1}));
  EXPECT_EQ(instance.DropNodes, (std::vector<Node>{2}));
}

// A fifth of the couriers, rounded up, carry the two parcels whose pickups
// are ready first each and hold the next one in their plan: of 5 couriers
// one, of 6 two, which would take 6 pairs where the small file has 3.
TEST(ReadLiLim, PutsTheFirstReadyDeliveriesInProgress) {
  LiLimOptions options;
  options.inProgress = true;
  options.couriers = 5;
  const Instance instance = read(SmallFile, options);
  // Ready times: pickup 1 at 10, 2 at 20, 6 at 60.
  EXPECT_EQ(instance.DeliveriesInProgress, (std::vector<DeliveryPair>{{0, 3}, {0, 4}}));
  // Pickup 6 is ready third, so its pair is the next one in courier 0's plan. It is not picked up
  // yet and therefore also stays among the deliveries not started.
  EXPECT_EQ(instance.PreviousPlans, (std::vector<std::vector<Node>>{{6, 5}, {}, {}, {}, {}}));
  EXPECT_EQ(instance.DeliveriesNotStarted, (std::vector<DeliveryPair>{{6, 5}}));
  // The parcels of 10 and 20 make a load of 30, exactly the capacity, which is still accepted.
  EXPECT_EQ(instance.StartUtilizations, (std::vector<std::int64_t>{30, 0, 0, 0, 0}));

  options.couriers = 6;
  EXPECT_EQ(readLiLim(SmallFile, options).error,
            "deliveries in progress for 2 couriers take 6 deliveries, the file has 3");
  // A fifth of one courier rounds up to one, so three pairs are enough and the load is what gets
  // checked.
  options.couriers = 1;
  std::string heavier = SmallFile;
  heavier.replace(heavier.find("3\t30\t1"), 6, "3\t29\t1");
  EXPECT_EQ(readLiLim(heavier, options).error, "courier 0 would start with load 30 over the capacity 29");
  // Each demand alone is the largest signed 64-bit number and equals the capacity, so no single
  // line is at fault. Only the sum of the two that are ready first, at 0 and 1, goes beyond 64
  // bits. The third pair fills the plan.
  std::string enormous =
      "1 9223372036854775807 1\n0 0 0 0 0 100 0 0 0\n"
      "1 1 0 9223372036854775807 0 100 0 0 3\n2 1 0 9223372036854775807 1 100 0 0 4\n"
      "3 2 0 -9223372036854775807 0 100 0 1 0\n4 2 0 -9223372036854775807 0 100 0 2 0\n"
      "5 1 0 1 2 100 0 0 6\n6 1 0 -1 2 100 0 5 0\n";
  EXPECT_EQ(readLiLim(enormous, options).error, "courier 0 would start with a load beyond 64 bits");
  // Without capacities the load is not checked, so the same file with 29 is read and the
  // deliveries stay in progress.
  options.capacities = false;
  const Instance unloaded = read(heavier, options);
  EXPECT_TRUE(unloaded.StartUtilizations.empty());
  EXPECT_EQ(unloaded.DeliveriesInProgress.size(), 2u);
}

struct BadFile {
  const char* name;
  std::string text;
  std::string error;
};

TEST(ReadLiLim, RefusesABadFileWithItsLineAndWhatIsWrong) {
  // Two valid pieces, so that a case built from them breaks in just the one place it adds or
  // changes.
  const std::string depot = "0 0 0 0 0 100 0 0 0\n";
  const std::string pair = "1 1 0 5 0 100 0 0 2\n2 2 0 -5 0 100 0 1 0\n";
  const BadFile cases[] = {
      {"empty", "\r\n \n", "the file is empty; it begins with \"vehicles capacity speed\""},
      {"header only", "2 10 1\n",
       "the file holds no nodes; after the header comes one line per node: id x y demand ready due service "
       "pickup delivery"},
      {"short header", "\n2 10\n" + depot,
       "line 2: the header holds 2 fields; it is \"vehicles capacity speed\""},
      {"vehicle count", "two 10 1\n" + depot, "line 1: the vehicle count \"two\" is not an integer"},
      {"negative vehicles", "-2 10 1\n" + depot, "line 1: the vehicle count -2 is negative"},
      {"too many vehicles", "1048577 10 1\n" + depot, "line 1: the vehicle count 1048577 is above 1048576"},
      {"negative capacity", "2 -10 1\n" + depot, "line 1: the capacity -10 is negative"},
      {"speed", "2 10 fast\n" + depot, "line 1: the speed \"fast\" is not a finite number"},
      {"negative speed", "2 10 -1\n" + depot, "line 1: the speed -1 is negative"},
      {"short node line", "2 10 1\n0 0 0 0 0 100 0 0\n",
       "line 2: a node line holds 9 fields (id x y demand ready due service pickup delivery), this one 8"},
      {"fraction where an integer goes", "2 10 1\n" + depot + "1 1 0 5 0.5 100 0 0 2\n",
       "line 3: the ready time \"0.5\" is not an integer"},
      {"huge due time", "2 10 1\n" + depot + "1 1 0 5 0 99999999999999999999 0 0 2\n",
       "line 3: the due time 99999999999999999999 is out of range"},
      {"coordinate", "2 10 1\n0 0 nan 0 0 100 0 0 0\n", "line 2: the y \"nan\" is not a finite number"},
      {"negative service", "2 10 1\n" + depot + "1 1 0 5 0 100 -3 0 2\n",
       "line 3: the service time -3 is negative"},
      {"ids out of order", "2 10 1\n" + depot + "2 1 0 5 0 100 0 0 1\n",
       "line 3: node id 2 where 1 comes next; ids run 0, 1, 2, ... in order"},
      {"depot demand", "2 10 1\n0 0 0 4 0 100 0 0 0\n",
       "line 2: the depot (node 0) has demand 4; it must be 0"},
      {"neither kind", "2 10 1\n" + depot + "1 1 0 5 0 100 0 0 0\n",
       "line 3: node 1 names neither a pickup nor a delivery; one of the last two columns is 0"},
      {"both kinds", "2 10 1\n" + depot + "1 1 0 5 0 100 0 2 2\n",
       "line 3: node 1 names both a pickup and a delivery; one of the last two columns is 0"},
      {"partner past the end", "2 10 1\n" + depot + "1 1 0 5 0 100 0 0 7\n",
       "line 3: pickup 1 names delivery 7, which is not a task (1 to 1)"},
      {"partner names another",
       "2 10 1\n" + depot + "1 1 0 5 0 100 0 0 2\n2 2 0 -5 0 100 0 3 0\n" + "3 1 0 5 0 100 0 0 2\n",
       "line 3: pickup 1 names delivery 2, which names 3 as its pickup"},
      {"delivery first", "2 10 1\n" + depot + "1 1 0 -5 0 100 0 2 0\n2 2 0 5 0 100 0 0 3\n",
       "line 3: delivery 1 names pickup 2, which names 3 as its delivery"},
      {"pickup demand", "2 10 1\n" + depot + "1 1 0 0 0 100 0 0 2\n2 2 0 0 0 100 0 1 0\n",
       "line 3: pickup 1 has demand 0; a pickup's is above 0"},
      {"demands differ", "2 10 1\n" + depot + "1 1 0 5 0 100 0 0 2\n2 2 0 -4 0 100 0 1 0\n",
       "line 3: pickup 1 has demand 5 and its delivery 2 -4; a delivery's is its pickup's negated"},
      {"coordinates too far apart",
       "2 10 1\n" + depot + "1 1e308 0 5 0 100 0 0 2\n2 -1e308 0 -5 0 100 0 1 0\n",
       "line 3: the travel time from node 0 to node 1 is beyond a double"},
      {"a speed too small", "2 10 1e-320\n" + depot + pair,
       "line 3: the travel time from node 0 to node 1 is beyond a double"},
      {"window past the clock",
       "2 10 1\n" + depot + "1 1 0 5 0 9223372036854775807 0 0 2\n" + "2 2 0 -5 0 100 0 1 0\n",
       "line 3: the window 0 to 9223372036854775807 passes the end of the clock from epoch 1767225600"},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.name);
    const auto [instance, error] = readLiLim(bad.text);
    // ASSERT, because the next line dereferences the error, which is undefined when there is none.
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, bad.error);
  }
  std::string huge = "1 10 1\n" + depot;
  for (int node = 1; node <= 10000; ++node) huge += std::to_string(node) + " 0 0 1 0 9 0 0 1\n";
  EXPECT_EQ(readLiLim(huge).error, "line 10002: more than 10000 nodes; this reader takes no more");
  LiLimOptions fleet;
  // One above the limit, which is the same as for the header's vehicle count; this message names
  // no line because the number comes from the options.
  fleet.couriers = 1048577;
  EXPECT_EQ(readLiLim(SmallFile, fleet).error, "the courier count 1048577 is above 1048576");
  // What follows a closing -1 is not read.
  EXPECT_FALSE(readLiLim("2 10 1\n" + depot + pair + "-1\nanything\n").error);
}

// Facts of the published files, counted from them independently.
TEST(ReadLiLim, ReadsThePublishedFiles) {
  struct Published {
    const char* name;
    // Counts the depot as well as the pickups and deliveries.
    std::size_t nodes;
    std::int64_t vehicles;
    std::int64_t capacity;
  };
  const Published files[] = {
      {"lc101", 107, 25, 200},    {"lr101", 107, 25, 200},      {"lc201", 103, 25, 700},
      {"lc1_2_1", 213, 50, 200},  {"lr1_2_1", 211, 50, 200},    {"lc1_4_1", 423, 100, 200},
      {"lr1_4_1", 417, 100, 200}, {"lc1_10_1", 1055, 250, 200}, {"lr1_10_1", 1055, 250, 200}};
  for (const Published& file : files) {
    SCOPED_TRACE(file.name);
    const Instance instance = read(readFile(liLimFolder() / (std::string(file.name) + ".txt")));
    EXPECT_EQ(instance.CarDurationMatrix.size(), file.nodes);
    EXPECT_EQ(instance.NumPlansToCreate, file.vehicles);
    // Each pair takes two nodes and the depot one: 107 nodes make 53 pairs.
    EXPECT_EQ(instance.DeliveriesNotStarted.size() * 2 + 1, file.nodes);
    EXPECT_EQ(instance.CourierCapacities,
              std::vector<std::int64_t>(static_cast<std::size_t>(file.vehicles), file.capacity));
  }
  // lc101's pickups of service time 0 get none.
  const Instance lc101 = read(readFile(liLimFolder() / "lc101.txt"));
  EXPECT_EQ(lc101.PickupServiceTime, 90);
  EXPECT_EQ(lc101.DropServiceTime, 90);
  // Collects the pickups that belong to a pair but are missing from PickupNodes. They must still
  // be delivered, so being left out there does not remove their pair.
  std::vector<Node> unlisted;
  for (const DeliveryPair& pair : lc101.DeliveriesNotStarted) {
    if (std::find(lc101.PickupNodes.begin(), lc101.PickupNodes.end(), pair[0]) == lc101.PickupNodes.end()) {
      unlisted.push_back(pair[0]);
    }
  }
  // Sorting frees the comparison from the order in which the pairs are listed.
  std::sort(unlisted.begin(), unlisted.end());
  EXPECT_EQ(unlisted, (std::vector<Node>{23, 36, 51, 64, 78, 97}));
  // All 53 deliveries are listed, while 6 of the 53 pickups are not.
  EXPECT_EQ(lc101.DropNodes.size(), 53u);
}

}  // namespace

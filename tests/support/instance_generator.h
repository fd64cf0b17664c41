#pragma once

// Deterministic instances for benchmarks and differential tests: the same
// options give the same instance on every machine (own generator, no
// std::*_distribution, whose results differ between standard libraries).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "base/wrapping.h"
#include "documents/VRP_instance.h"

struct GeneratedInstanceOptions {
  std::int64_t couriers = 20;
  std::int64_t deliveriesNotStarted = 500;
  std::int64_t deliveriesInProgress = 0;
  std::int64_t previousPlanLength = 0;  // nodes each courier already follows behind its start
  bool withWindows = true;
  bool withCapacities = true;
  std::uint64_t seed = 1;
};

// Dispatch days of a few couriers that the whole-run tests plan: parcels
// under way, previous plans, and runs without windows or capacities.
inline constexpr GeneratedInstanceOptions GeneratedDispatchShapes[] = {
    {.couriers = 4,
     .deliveriesNotStarted = 40,
     .deliveriesInProgress = 8,
     .previousPlanLength = 3,
     .seed = 3},
    {.couriers = 2, .deliveriesNotStarted = 60, .withCapacities = false, .seed = 4},
    {.couriers = 6, .deliveriesNotStarted = 30, .deliveriesInProgress = 12, .withWindows = false, .seed = 5},
    {.couriers = 3, .deliveriesNotStarted = 45, .previousPlanLength = 10, .seed = 6},
};

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [low, high]; the modulo bias is irrelevant here.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(int percent) { return between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

// Couriers start at nodes 0..couriers-1; then come the previous-plan nodes,
// the drop nodes of deliveries under way, and pickup/drop pairs not started.
// Durations are straight-line travel at 10 m/s on a 20 km square, with
// fractions; windows start from a fixed Unix time.
inline VehicleRoutingProblemInstance generateInstance(const GeneratedInstanceOptions& options) {
  SplitMix64 random(options.seed);
  constexpr std::int64_t Day = 1'700'000'000;
  VehicleRoutingProblemInstance instance;
  instance.NumPlansToCreate = options.couriers;
  instance.PickupServiceTime = 60;
  instance.DropServiceTime = 120;

  const std::int64_t nodeCount = options.couriers * (1 + options.previousPlanLength) +
                                 options.deliveriesInProgress + 2 * options.deliveriesNotStarted;
  std::vector<double> x(static_cast<std::size_t>(nodeCount));
  std::vector<double> y(static_cast<std::size_t>(nodeCount));
  for (std::int64_t n = 0; n < nodeCount; ++n) {
    x[static_cast<std::size_t>(n)] = static_cast<double>(random.between(0, 20'000'000)) / 1000.0;
    y[static_cast<std::size_t>(n)] = static_cast<double>(random.between(0, 20'000'000)) / 1000.0;
  }
  instance.CarDurationMatrix.assign(static_cast<std::size_t>(nodeCount),
                                    std::vector<double>(static_cast<std::size_t>(nodeCount), 0.0));
  for (std::size_t a = 0; a < x.size(); ++a) {
    for (std::size_t b = 0; b < x.size(); ++b) {
      instance.CarDurationMatrix[a][b] = std::hypot(x[a] - x[b], y[a] - y[b]) / 10.0;
    }
  }
  instance.NodeDemands.assign(static_cast<std::size_t>(nodeCount), 0);
  instance.CourierCapacities.assign(static_cast<std::size_t>(options.couriers), 0);
  instance.StartUtilizations.assign(static_cast<std::size_t>(options.couriers), 0);

  auto addWindow = [&](std::vector<WindowEntry>& list, Node node, std::int64_t from, std::int64_t length) {
    list.push_back(TimeWindowConstraint{node, random.chance(30), from, from + length, random.between(1, 3)});
  };

  Node node = 0;
  for (std::int64_t k = 0; k < options.couriers; ++k, ++node) {
    instance.Starts.push_back(node);
    if (options.withWindows)
      addWindow(instance.StartTimeWindows, node, Day + random.between(0, 3600), 12 * 3600);
  }
  if (options.previousPlanLength > 0) {
    for (std::int64_t k = 0; k < options.couriers; ++k) {
      std::vector<Node>& previous = instance.PreviousPlans.emplace_back();
      for (std::int64_t p = 0; p < options.previousPlanLength; ++p) previous.push_back(node++);
    }
  }
  auto dropWindows = [&](Node drop) {
    if (!options.withWindows || random.chance(20)) return;
    const std::int64_t from = Day + random.between(0, 8 * 3600);
    addWindow(instance.NodeTimeWindows, drop, from, random.between(600, 3600));
    if (random.chance(15)) addWindow(instance.NodeTimeWindows, drop, from + 5400, 1800);
  };
  for (std::int64_t d = 0; d < options.deliveriesInProgress; ++d, ++node) {
    const std::int64_t courier = random.between(0, options.couriers - 1);
    const std::int64_t load = random.between(1, 3);
    instance.DeliveriesInProgress.push_back({courier, node});
    instance.DropNodes.push_back(node);
    instance.NodeDemands[static_cast<std::size_t>(node)] = -load;
    instance.StartUtilizations[static_cast<std::size_t>(courier)] += load;
    dropWindows(node);
  }
  for (std::int64_t d = 0; d < options.deliveriesNotStarted; ++d, node += 2) {
    const std::int64_t load = random.between(1, 3);
    instance.DeliveriesNotStarted.push_back({node, node + 1});
    instance.PickupNodes.push_back(node);
    instance.DropNodes.push_back(node + 1);
    instance.NodeDemands[static_cast<std::size_t>(node)] = load;
    instance.NodeDemands[static_cast<std::size_t>(node + 1)] = -load;
    if (options.withWindows && random.chance(30)) {
      addWindow(instance.NodeTimeWindows, node, Day + random.between(0, 6 * 3600), 3600);
    }
    dropWindows(node + 1);
  }
  for (std::int64_t k = 0; k < options.couriers; ++k) {
    const auto at = static_cast<std::size_t>(k);
    instance.CourierCapacities[at] = instance.StartUtilizations[at] + random.between(3, 8);
  }
  if (!options.withCapacities) {
    instance.CourierCapacities.clear();
    instance.StartUtilizations.clear();
  }
  return instance;
}

// Small instances for differential tests of the scoring: several windows per
// node, negative weights and durations, fractions, breaches, ties from coarse
// values, products that wrap (while times stay far from overflow), and, in
// some, magnitudes that could overflow and nodes beyond the matrix, its rows
// or NodeDemands. The flags are drawn per instance, so every mix occurs.
struct EdgeCaseShape {
  // Beyond the data, one or two kinds at a time, so the rest stays readable.
  bool outsideNodes = false;   // plan and delivery nodes beyond the matrix
  bool shortRows = false;      // fewer rows, or rows shorter than the node count
  bool shortDemands = false;   // NodeDemands shorter than the node count
  bool shortCouriers = false;  // capacity lists shorter than the fleet; a courier beyond the plans
  // Near the int64 limits, one kind at a time.
  bool hugeDurations = false;  // also NaN, infinities and values that do not fit
  bool hugeTimes = false;      // window starts and ends
  bool hugeWeights = false;
  bool hugeService = false;
  bool hugeLoads = false;
  bool wrapping = false;   // weights and durations whose products wrap
  bool coarse = false;     // few distinct values, so trials tie
  bool longPlans = false;  // more nodes and longer previous plans
  bool capacities = false;
  // Resource shapes: a matrix of many more rows than the plans use, empty or
  // short around the used nodes; a fleet of thousands, many plans equal.
  bool tallMatrix = false;
  bool largeFleet = false;
};

inline EdgeCaseShape drawEdgeCaseShape(SplitMix64& random) {
  EdgeCaseShape shape;
  bool* const outside[] = {&shape.outsideNodes, &shape.shortRows, &shape.shortDemands, &shape.shortCouriers};
  bool* const huge[] = {&shape.hugeDurations, &shape.hugeTimes, &shape.hugeWeights, &shape.hugeService,
                        &shape.hugeLoads};
  if (random.chance(30)) *outside[random.between(0, 3)] = true;
  if (random.chance(10)) *outside[random.between(0, 3)] = true;
  if (random.chance(25)) *huge[random.between(0, 4)] = true;
  shape.wrapping = random.chance(25);
  shape.coarse = random.chance(35);
  shape.longPlans = random.chance(15);
  shape.capacities = random.chance(60) || shape.shortDemands || shape.hugeLoads;
  shape.tallMatrix = random.chance(8);
  shape.largeFleet = random.chance(3);
  return shape;
}

// A node of the instance, or now and then (outsideNodes) one beyond it.
inline Node edgeCaseNode(SplitMix64& random, const EdgeCaseShape& shape, std::int64_t nodes) {
  if (shape.outsideNodes && random.chance(6)) {
    return random.chance(50) ? -1 - random.between(0, 1) : nodes + random.between(0, 1);
  }
  return random.between(0, nodes - 1);
}

inline std::int64_t drawEdgeCaseNodeCount(SplitMix64& random, const EdgeCaseShape& shape) {
  return random.between(2, shape.longPlans ? 40 : 10);
}

// Nodes 0..nodes-1 (and a few beyond, when outside).
inline VehicleRoutingProblemInstance generateEdgeCaseInstance(SplitMix64& random, const EdgeCaseShape& shape,
                                                              std::int64_t nodes) {
  constexpr std::int64_t Big = std::int64_t{1} << 62;
  VehicleRoutingProblemInstance instance;
  auto pickOne = [&](std::initializer_list<std::int64_t> values) {
    return *(values.begin() + random.between(0, static_cast<std::int64_t>(values.size()) - 1));
  };
  auto duration = [&]() -> double {
    if (shape.hugeDurations && random.chance(4)) {
      const double wild[] = {1e19, -1e19, 9.3e18, 4.7e18, -4.7e18, 2e18, std::nan(""), HUGE_VAL};
      return wild[random.between(0, 7)];
    }
    if (shape.wrapping && random.chance(40))
      return static_cast<double>(random.between(1, 1 << 20)) * 1048576.0;
    if (random.chance(1)) {  // at the edges of 32 bits
      const double edges[] = {-2147483648.0, 2147483647.0, -2147483649.0, 2147483648.0, -2147483648.5};
      return edges[random.between(0, 4)];
    }
    if (shape.coarse) return 10.0 * static_cast<double>(random.between(0, 3));
    const double fractions[] = {0.0, 0.25, 0.5, 0.99, -0.5, -0.75};
    return static_cast<double>(random.between(-40, 300)) + fractions[random.between(0, 5)];
  };
  auto time = [&](std::int64_t low, std::int64_t high) {
    if (shape.hugeTimes && random.chance(5)) return pickOne({Big, INT64_MAX, INT64_MIN, -Big, Big - 1});
    if (shape.coarse) return 100 * random.between(low / 100, high / 100);
    return random.between(low, high);
  };
  auto weight = [&]() -> std::int64_t {
    if (shape.hugeWeights && random.chance(8)) return pickOne({INT64_MIN, INT64_MAX, Big, -Big});
    if (shape.wrapping && random.chance(40))
      return random.between(-(std::int64_t{1} << 45), std::int64_t{1} << 45);
    return random.between(-2, 5);
  };

  const std::int64_t rows = shape.shortRows && random.chance(30) ? random.between(0, nodes) : nodes;
  instance.CarDurationMatrix.resize(static_cast<std::size_t>(rows));
  for (auto& row : instance.CarDurationMatrix) {
    const std::int64_t columns = shape.shortRows && random.chance(15) ? random.between(0, nodes) : nodes;
    for (std::int64_t c = 0; c < columns; ++c) row.push_back(duration());
  }
  if (shape.tallMatrix) {
    // Rows of mixed lengths around the used nodes, then hundreds of rows no
    // plan reaches, mostly empty.
    for (auto& row : instance.CarDurationMatrix) {
      if (random.chance(30)) row.resize(static_cast<std::size_t>(random.between(nodes - 1, nodes + 2)), 1.0);
    }
    const std::int64_t extra = random.between(300, 3000);
    for (std::int64_t r = 0; r < extra; ++r) {
      auto& row = instance.CarDurationMatrix.emplace_back();
      if (random.chance(5)) row.assign(static_cast<std::size_t>(random.between(0, nodes + 2)), 3.0);
    }
  }

  for (Node node = -2; node < nodes + 2; ++node) {
    if ((node < 0 || node >= nodes) && !shape.outsideNodes) continue;
    const std::int64_t count = random.between(0, shape.coarse ? 2 : 3);
    for (std::int64_t w = 0; w < count; ++w) {
      const std::int64_t from = time(-100, 800);
      std::int64_t to = random.chance(10) ? MaxTimestampValue : wrappingAdd(from, time(-60, 500));
      if (shape.hugeTimes && random.chance(5)) to = pickOne({INT64_MAX, INT64_MIN, Big});
      auto& list = random.chance(15) ? instance.StartTimeWindows : instance.NodeTimeWindows;
      list.push_back(TimeWindowConstraint{node, random.chance(50), from, to, weight()});
    }
  }
  for (Node node = 0; node < nodes; ++node) {
    if (random.chance(35)) instance.PickupNodes.push_back(node);
    if (random.chance(35)) instance.DropNodes.push_back(node);
  }
  auto service = [&]() {
    if (shape.hugeService && random.chance(15)) return pickOne({Big, -Big, INT64_MAX});
    return shape.coarse ? 10 * random.between(0, 2) : random.between(-10, 90);
  };
  instance.PickupServiceTime = service();
  instance.DropServiceTime = service();

  const std::int64_t couriers = shape.largeFleet ? random.between(1000, 3000) : random.between(0, 4);
  instance.NumPlansToCreate = couriers;
  const std::int64_t starts = random.chance(80) ? couriers : random.between(0, couriers);
  // A large fleet starts at a few nodes only, so that many plans are equal.
  const std::int64_t startNodes = shape.largeFleet ? random.between(1, 3) : 0;
  for (std::int64_t k = 0; k < starts; ++k) {
    instance.Starts.push_back(shape.largeFleet && random.chance(90) ? random.between(0, startNodes - 1)
                                                                    : edgeCaseNode(random, shape, nodes));
  }
  if (random.chance(50)) {
    const std::int64_t lists = random.chance(85) ? couriers : random.between(0, couriers);
    for (std::int64_t k = 0; k < lists; ++k) {
      auto& previous = instance.PreviousPlans.emplace_back();
      const std::int64_t length =
          shape.largeFleet && random.chance(90) ? 0 : random.between(0, shape.longPlans ? 25 : 4);
      for (std::int64_t p = 0; p < length; ++p) previous.push_back(edgeCaseNode(random, shape, nodes));
    }
  }

  if (shape.capacities) {
    auto size = [&](bool cut, std::int64_t full) {
      return cut && random.chance(40) ? random.between(0, full) : full;
    };
    auto amount = [&](std::int64_t low, std::int64_t high) {
      if (shape.hugeLoads && random.chance(10)) return pickOne({INT64_MAX, INT64_MIN, Big, -Big});
      return random.between(low, high);
    };
    for (std::int64_t k = size(shape.shortCouriers, couriers); k > 0; --k)
      instance.CourierCapacities.push_back(amount(0, 8));
    for (std::int64_t k = size(shape.shortCouriers, couriers); k > 0; --k)
      instance.StartUtilizations.push_back(amount(-2, 4));
    if (instance.CourierCapacities.empty()) instance.CourierCapacities.push_back(amount(0, 8));
    for (std::int64_t n = size(shape.shortDemands, nodes); n > 0; --n)
      instance.NodeDemands.push_back(amount(-3, 3));
  }

  const std::int64_t inProgress = random.between(0, 3);
  for (std::int64_t d = 0; d < inProgress; ++d) {
    const std::int64_t courier = shape.shortCouriers && random.chance(10)
                                     ? couriers
                                     : random.between(0, couriers > 0 ? couriers - 1 : 0);
    instance.DeliveriesInProgress.push_back({courier, edgeCaseNode(random, shape, nodes)});
  }
  const std::int64_t notStarted = random.between(0, shape.longPlans ? 24 : 6);
  for (std::int64_t d = 0; d < notStarted; ++d) {
    instance.DeliveriesNotStarted.push_back(
        {edgeCaseNode(random, shape, nodes), edgeCaseNode(random, shape, nodes)});
  }
  return instance;
}

// A city's dispatch: couriers start at nodes 0..couriers-1, shops follow
// (pickup nodes, demand +1), then homes (drop nodes, demand -1). Deliveries
// share shops and homes, so nodes recur in plans. Durations are straight-line
// travel at 8 m/s on a 15 km square, to a tenth of a second.
struct CityOptions {
  std::int64_t couriers = 100;
  std::int64_t places = 1500;  // every node: starts, shops and homes
  std::int64_t shops = 150;
  std::int64_t deliveriesNotStarted = 3000;
  std::int64_t deliveriesInProgress = 200;
  std::uint64_t seed = 1;
};

inline VehicleRoutingProblemInstance generateCity(const CityOptions& options) {
  SplitMix64 random(options.seed);
  constexpr std::int64_t Day = 1'700'000'000;
  constexpr std::int64_t Hour = 3600;
  VehicleRoutingProblemInstance instance;
  const auto places = static_cast<std::size_t>(options.places);
  instance.NumPlansToCreate = options.couriers;
  instance.PickupServiceTime = 120;
  instance.DropServiceTime = 180;

  std::vector<double> x(places);
  std::vector<double> y(places);
  for (std::size_t n = 0; n < places; ++n) {
    x[n] = static_cast<double>(random.between(0, 15'000));
    y[n] = static_cast<double>(random.between(0, 15'000));
  }
  instance.CarDurationMatrix.assign(places, std::vector<double>(places, 0.0));
  for (std::size_t a = 0; a < places; ++a) {
    for (std::size_t b = 0; b < places; ++b) {
      instance.CarDurationMatrix[a][b] = std::round(std::hypot(x[a] - x[b], y[a] - y[b]) / 8.0 * 10.0) / 10.0;
    }
  }

  const std::int64_t firstShop = options.couriers;
  const std::int64_t firstHome = firstShop + options.shops;
  instance.NodeDemands.assign(places, 0);
  for (Node node = 0; node < options.couriers; ++node) {
    instance.Starts.push_back(node);
    instance.StartTimeWindows.push_back(
        TimeWindowConstraint{node, false, Day + random.between(0, Hour), Day + 12 * Hour, 1});
  }
  for (Node node = firstShop; node < firstHome; ++node) {
    instance.PickupNodes.push_back(node);
    instance.NodeDemands[static_cast<std::size_t>(node)] = 1;
    instance.NodeTimeWindows.push_back(TimeWindowConstraint{node, false, Day, Day + 10 * Hour, 1});
  }
  for (Node node = firstHome; node < options.places; ++node) {
    instance.DropNodes.push_back(node);
    instance.NodeDemands[static_cast<std::size_t>(node)] = -1;
    if (random.chance(30)) continue;
    const std::int64_t from = Day + random.between(0, 8 * Hour);
    instance.NodeTimeWindows.push_back(TimeWindowConstraint{
        node, random.chance(20), from, from + random.between(Hour, 2 * Hour), random.between(1, 3)});
    if (random.chance(15)) {
      instance.NodeTimeWindows.push_back(
          TimeWindowConstraint{node, false, from + 3 * Hour, from + 4 * Hour, 1});
    }
  }

  instance.StartUtilizations.assign(static_cast<std::size_t>(options.couriers), 0);
  for (std::int64_t d = 0; d < options.deliveriesInProgress; ++d) {
    const std::int64_t courier = random.between(0, options.couriers - 1);
    instance.DeliveriesInProgress.push_back({courier, random.between(firstHome, options.places - 1)});
    ++instance.StartUtilizations[static_cast<std::size_t>(courier)];
  }
  for (std::int64_t d = 0; d < options.deliveriesNotStarted; ++d) {
    instance.DeliveriesNotStarted.push_back(
        {random.between(firstShop, firstHome - 1), random.between(firstHome, options.places - 1)});
  }
  for (const std::int64_t load : instance.StartUtilizations)
    instance.CourierCapacities.push_back(load + random.between(4, 10));
  return instance;
}

// Instances per differential test: `fallback` by default, more for a long
// run, e.g. FAST_SCORING_DIFFERENTIAL_INSTANCES=200000.
inline std::uint64_t differentialInstanceCount(std::uint64_t fallback) {
  const char* text = std::getenv("FAST_SCORING_DIFFERENTIAL_INSTANCES");
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

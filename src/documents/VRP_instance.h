#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Marks the open end of a window, the load room without capacities and the
// penalty of a plan that breaks its courier's capacity.
inline constexpr std::int64_t MaxTimestampValue = 2147483647;

// A place; indexes the duration matrix and NodeDemands, keys every lookup.
using Node = std::int64_t;
// Ordered nodes of one courier; the first node is where its walk begins.
using Plan = std::vector<Node>;
// [courier index, drop node] under way, or [pickup node, drop node] not started.
using DeliveryPair = std::array<std::int64_t, 2>;

struct TimeWindowConstraint {
  std::int64_t Node = 0;
  bool IsHard = false;
  std::int64_t FromTime = 0;  // Unix seconds; <= 0 sets no lower bound
  std::int64_t ToTime = 0;    // Unix seconds; MaxTimestampValue is an open end
  std::int64_t Weight = 0;    // penalty per second of lateness

  // "node %d: %s -> %s | %s | %d" with hours and minutes in local time.
  std::string String() const;
};

// A window entry is absent where the document holds null.
using WindowEntry = std::optional<TimeWindowConstraint>;

struct VehicleRoutingProblemInstance {
  std::vector<std::vector<double>> CarDistanceMatrix;  // carried, never read
  std::vector<std::vector<double>> CarDurationMatrix;  // [from][to] seconds
  std::int64_t NumPlansToCreate = 0;
  std::vector<Node> Starts;
  std::vector<std::int64_t> Ends;  // carried, never read
  std::vector<Node> PickupNodes;
  std::vector<Node> DropNodes;
  std::vector<DeliveryPair> DeliveriesNotStarted;
  std::vector<DeliveryPair> DeliveriesInProgress;
  std::vector<WindowEntry> NodeTimeWindows;
  std::vector<WindowEntry> StartTimeWindows;
  std::int64_t PickupServiceTime = 0;
  std::int64_t DropServiceTime = 0;
  std::vector<std::vector<Node>> PreviousPlans;
  std::vector<std::int64_t> CourierCapacities;
  std::vector<std::int64_t> StartUtilizations;
  std::vector<std::int64_t> NodeDemands;
};

struct VehicleRoutingProblemSolution {
  std::vector<Plan> Plans;  // one per courier; an empty plan is written null
  std::vector<std::vector<double>> Etas;
  std::vector<std::vector<double>> Etds;
};

#pragma once
// What a decoded instance holds on the heap, slack included: the measure the
// decode and check benchmarks report beside the heap's peak.

#include <cstddef>
#include <vector>

#include "documents/VRP_instance.h"

namespace {

template <typename T>
std::size_t heldBytes(const std::vector<T>& list) {
  std::size_t bytes = list.capacity() * sizeof(T);
  if constexpr (requires { list[0].capacity(); }) {
    for (const auto& inner : list) bytes += heldBytes(inner);
  }
  return bytes;
}

std::size_t instanceHeldBytes(const VehicleRoutingProblemInstance& instance) {
  return heldBytes(instance.CarDistanceMatrix) + heldBytes(instance.CarDurationMatrix) +
         heldBytes(instance.Starts) + heldBytes(instance.Ends) + heldBytes(instance.PickupNodes) +
         heldBytes(instance.DropNodes) + heldBytes(instance.DeliveriesNotStarted) +
         heldBytes(instance.DeliveriesInProgress) + heldBytes(instance.NodeTimeWindows) +
         heldBytes(instance.StartTimeWindows) + heldBytes(instance.PreviousPlans) +
         heldBytes(instance.CourierCapacities) + heldBytes(instance.StartUtilizations) +
         heldBytes(instance.NodeDemands);
}

}  // namespace

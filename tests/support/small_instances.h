#pragma once
// Small hand-made instances that several tests check by hand.

#include <cstddef>
#include <vector>

#include "documents/VRP_instance.h"

// n x n, every leg `duration`, 0 on the diagonal.
inline std::vector<std::vector<double>> uniformMatrix(std::size_t n, double duration) {
  std::vector<std::vector<double>> matrix(n, std::vector<double>(n, duration));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = 0;
  return matrix;
}

// Two couriers at nodes 0 and 1; courier 1 carries a parcel for node 2
// (window to 150, weight 1), and the parcel 3 -> 4 (window to 200, weight 2)
// waits. The planner gives [[0], [1, 3, 2, 4]].
inline VehicleRoutingProblemInstance workedExampleInstance() {
  VehicleRoutingProblemInstance instance;
  instance.CarDurationMatrix = {{0, 120, 200, 100, 150},
                                {120, 0, 100, 40, 90},
                                {200, 100, 0, 90, 70},
                                {100, 40, 90, 0, 60},
                                {150, 90, 70, 60, 0}};
  instance.NumPlansToCreate = 2;
  instance.Starts = {0, 1};
  instance.DeliveriesNotStarted = {DeliveryPair{3, 4}};
  instance.DeliveriesInProgress = {DeliveryPair{1, 2}};
  instance.NodeTimeWindows = {TimeWindowConstraint{2, false, 0, 150, 1},
                              TimeWindowConstraint{4, false, 0, 200, 2}};
  return instance;
}

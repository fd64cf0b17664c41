#pragma once

#include <string>

#include "base/error.h"
#include "documents/VRP_instance.h"

// The instance document of a record, one key per line and one matrix row or
// window per line, so that a converted file reads and diffs line by line.
// Every key is written, save the ones that mean "not in use" when left
// empty: car_distance_matrix, previous_plans, courier_capacities,
// start_utilizations and node_demands. Doubles are written in their shortest
// round-trip form with a fraction ("12.0"); a NaN or infinity, which JSON
// cannot hold, fails with its place ("car_duration_matrix[3][4] is nan").
[[nodiscard]] Result<std::string> encodeInstanceDocument(const VehicleRoutingProblemInstance& instance);

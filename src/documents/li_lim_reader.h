#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "documents/VRP_instance.h"

// A Li & Lim pickup-and-delivery file, the benchmark's text format: a header
// line "vehicles capacity speed", then one line per node,
// "id x y demand ready due service pickup delivery", node 0 the depot, a
// pickup naming its delivery in the last column and a delivery its pickup in
// the one before.

// 2026-01-01T00:00:00Z: the file's time 0 unless told otherwise.
inline constexpr std::int64_t LiLimDefaultEpoch = 1767225600;

struct LiLimOptions {
  std::int64_t epoch = LiLimDefaultEpoch;  // Unix seconds of the file's time 0
  std::optional<std::int64_t> couriers;    // the file's vehicle count when absent
  bool capacities = true;                  // courier_capacities, start_utilizations and node_demands
  // Some couriers already on their way: the first ceil(couriers / 5) each
  // carry two parcels (deliveries_in_progress, their load in
  // start_utilizations) and hold one more delivery in their previous plan,
  // taken in the order of the pickups' ready times and dealt out in turn.
  bool inProgress = false;
};

// The instance record of the file's text: every courier starts (and ends) at
// the depot; the duration matrix is the Euclidean distance over the speed
// (a speed of 0 reads as 1); one hard window of weight 1 per node from
// epoch + ready to epoch + due; a kind's service time is the most common
// non-zero one among its nodes, and a node whose own is 0 is left out of its
// kind's list, so that it gets none; deliveries_not_started in pickup-id
// order. A file that is not of this shape fails with "line N: " and what is
// wrong there; so does one of more than 10000 nodes or 2^20 couriers.
[[nodiscard]] Result<VehicleRoutingProblemInstance> readLiLim(std::string_view text,
                                                              const LiLimOptions& options = {});

#pragma once

// The replay: every trial walked node by node from its prefix state, every
// read checked where `penalty` reads it, so that it is exact on any input,
// failures and their order included. Functions of the plan's data, the
// trip, its checked legs and the engine's tables alone.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "documents/VRP_instance.h"
#include "planner/plan_data.h"
#include "planner/trial_walk.h"

// The failure of reading the leg from -> to, as the walk reports it.
Failure legFailure(const VehicleRoutingProblemInstance& instance, Node from, Node to, LegStatus status);
// The failure of reading a node's demand beyond NodeDemands.
Failure demandFailure(const VehicleRoutingProblemInstance& instance, Node node);

// The scores of a delivery under way, drop at i = 1..L, appended to
// `scores`; on the first trial whose walk fails, stops there with its error.
[[nodiscard]] Failure replayDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                  const TrialTables& tables, std::vector<std::int64_t>& scores);

// The same for a delivery not started: i = 1..L, then j = i+1..L+1.
[[nodiscard]] Failure replayPickupsAndDrops(const PlanData& plan, const Trip& trip, const TripLegs& legs,
                                            const TrialTables& tables, std::vector<std::int64_t>& scores);

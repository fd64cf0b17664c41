#pragma once

// The engine's data for one plan, built once per plan change and read by
// every trial on it, the delivery being placed as the walk reads it, and the
// tables every trial reads beside them. TrialScoring builds them
// (trial_scoring.cpp); the kernels (trial_walk.h, trial_replay.h,
// trial_shortcut.h), functions over them alone, and the search read them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "documents/VRP_instance.h"
#include "planner/suffix_hinges.h"
#include "planner/trial_walk.h"

// A row of the duration matrix, or none.
struct RowView {
  const double* data = nullptr;
  std::size_t size = 0;
  bool inside = false;
};

// Couriers whose plans hold the same nodes and start with the same room
// share one PlanData: every walk of theirs reads the same values.
struct PlanData {
  std::vector<Stop> stops;
  std::vector<std::uint32_t> nodeIds;  // nodeIds[p]: the engine's id of stops[p].node
  std::vector<Leg> legs;               // legs[p]: stops[p] -> stops[p + 1]
  std::vector<RowView> rows;           // matrix row of stops[p]
  std::vector<WalkState> prefix;       // prefix[p]: after arriving at and loading stops[p]
  std::size_t prefixLength = 0;        // prefix[p] holds for p < prefixLength; the walk stops there
  bool prefixBreach = false;           // how it stops: a breach, else prefixError
  Failure prefixError;
  bool courierOutside = false;  // prefixError names the courier: every walk fails at once, never shared
  std::int64_t startEta = 0;
  bool shortcut = false;               // no read along the plan fails, magnitudes bounded: suffixes hold
  std::uint64_t timeMagnitude = 0;     // largest maxFromTime
  std::uint64_t legMagnitude = 0;      // largest |service| + |leg| along the plan
  std::uint64_t serviceMagnitude = 0;  // largest |service|
  std::uint64_t loadMagnitude = 0;     // |room at the start| + sum of |demand|
  std::vector<Suffix> suffixes;        // suffixes[k] for k = 1..L-1
  std::vector<Hinge> hinges;
  Plan nodes;  // of a plan a member makes, named by the caller
  bool nonNegativeWeights = true;
  std::uint64_t weightSum = 0;        // of all window weights, saturated
  std::uint64_t toTimeMagnitude = 0;  // largest |ToTime|
  std::int64_t roomStart = 0;
  std::uint64_t signature = 0;  // of the nodes and the room at the start
  std::uint64_t version = 0;    // new at every rebuild: what was scored ahead on it
  std::uint32_t users = 0;      // couriers whose plan this is
  std::uint32_t id = 0;         // in planPool_
  // Released in a window: its tasks not yet begun are skipped, and it is
  // rebuilt only once the members have done as many tasks on it as the
  // caller posted (planMarks_), counted on a line of its own.
  std::atomic<bool> released{false};
  alignas(64) std::atomic<std::uint32_t> tasksDone{0};
};

// A delivery being placed: its nodes as the walk reads them.
struct Trip {
  bool withPick = false;
  Stop pick;
  Stop drop;
  std::uint32_t pickId = 0;
  std::uint32_t dropId = 0;
  RowView pickRow;
  RowView dropRow;
  Leg pickToDrop;
  const std::int32_t* intoPick = nullptr;  // the trip nodes' rows of towardCopy_, or null
  const std::int32_t* intoDrop = nullptr;
  bool nonNegativeWeights = true;
  std::uint64_t weightSum = 0;
  std::uint64_t toTimeMagnitude = 0;
};

// The durations between a trip's nodes and stops[x] of one plan
// (toPick[x]: stops[x] -> pickup; fromPick[x]: pickup -> stops[x], x >= 1;
// toDrop[x], x >= 1 with a pickup; fromDrop[x], x >= 1), and what follows.
struct TripLegs {
  std::vector<std::int64_t> toPick, fromPick, toDrop, fromDrop;
  // The same legs read with their checks, for the replay; only where the shortcut does not hold.
  std::vector<Leg> checkedToPick, checkedFromPick, checkedToDrop, checkedFromDrop;
  std::uint64_t magnitude = 0;  // bounds |service| + |duration| of each
  bool inside = false;
  std::vector<std::int64_t> rowBounds;  // rowBounds[i-1]: no trial with the pickup at i scores less
  // Kept by the bounding pass for the rows scored after it: the walk right
  // after the pickup at i, where it gets there without a breach.
  std::vector<WalkState> afterPickup;
  std::vector<std::uint8_t> pickupReached;
};

// What every trial reads beside its plan and its trip, owned by the engine:
// valid while no node new to the engine is described (the windows may move
// then), which never happens while a trial is scored.
struct TrialTables {
  const StopWindow* windows = nullptr;  // Stop::windowsBegin .. windowsEnd index it
  bool withCapacities = false;          // false: no walk can breach
  // For the replay: the sizes its failing reads name, and the clock it
  // reads between rows.
  const VehicleRoutingProblemInstance* instance = nullptr;
  const Deadline* deadline = nullptr;
};

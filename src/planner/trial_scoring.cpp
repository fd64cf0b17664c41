#include "planner/trial_scoring.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <span>
#include <utility>

#include "planner/magnitudes.h"

namespace {

// Entries the transposed copy may always take, whatever the matrix (256 KiB).
constexpr std::uint64_t CopyFloor = std::uint64_t{1} << 16;

// The truncated duration where it fits in 32 bits and is not INT32_MIN (the
// mark of a missing leg), else that mark. NaN fails both tests.
std::int32_t narrowDuration(double seconds) {
  const bool fits = seconds > -2147483648.0 && seconds < 2147483648.0;
  return fits ? static_cast<std::int32_t>(seconds) : std::numeric_limits<std::int32_t>::min();
}

// |service| + |duration| of one leg as the walk adds them.
std::uint64_t legMagnitude(const Stop& from, const Leg& leg) {
  return saturatingAdd(magnitude(from.serviceTime), magnitude(leg.duration));
}

}  // namespace

TrialScoring::TrialScoring(const VRP& vrp, std::size_t couriers, bool allowShortcut, const Deadline& deadline,
                           std::size_t threads)
    : vrp_(vrp),
      deadline_(deadline),
      withCapacities_(!vrp.instance.CourierCapacities.empty()),
      allowShortcut_(allowShortcut),
      courierPlans_(couriers, NoPlan),
      scratch_(1) {
  if (couriers == 0) return;
  buildNodeTable();
  if (allowShortcut_) buildTowardCopy(threads);
}

// The nodes any plan or trial of this call can hold, and each one's windows.
void TrialScoring::buildNodeTable() {
  const VehicleRoutingProblemInstance& instance = vrp_.instance;
  const auto& matrix = instance.CarDurationMatrix;
  std::vector<Node>& nodes = reachableNodes_;
  auto add = [&](Node node) {
    if (nodes.empty() || nodes.back() != node) nodes.push_back(node);  // runs of one node are common
  };
  if (saturatingMul(matrix.size(), matrix.size()) <= copyBudget()) {
    for (std::size_t row = 0; row < matrix.size(); ++row) add(static_cast<Node>(row));
  }
  for (const Node node : instance.Starts) add(node);
  for (const auto& previousPlan : instance.PreviousPlans) {
    for (const Node node : previousPlan) add(node);
  }
  for (const DeliveryPair& pair : instance.DeliveriesInProgress) add(pair[1]);
  for (const DeliveryPair& pair : instance.DeliveriesNotStarted) {
    add(pair[0]);
    add(pair[1]);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  nodes.shrink_to_fit();

  nodeWindows_.assign(nodes.size(), WindowRange{});
  for (const auto& [node, windows] : vrp_.timeWindowsLookup) {
    const auto at = std::lower_bound(nodes.begin(), nodes.end(), node);
    if (at == nodes.end() || *at != node) continue;
    WindowRange& range = nodeWindows_[static_cast<std::size_t>(at - nodes.begin())];
    range.begin = static_cast<std::uint32_t>(windows_.size());
    for (const TimeWindowConstraint* window : windows) windows_.push_back({window->ToTime, window->Weight});
    range.end = static_cast<std::uint32_t>(windows_.size());
  }
}

// Entries of the transposed copy at most: about twice the matrix's own, so
// the copy never costs more than the matrix does, and a little for tiny ones.
std::uint64_t TrialScoring::copyBudget() const {
  std::uint64_t entries = 0;
  for (const auto& row : vrp_.instance.CarDurationMatrix) entries += row.size();
  return saturatingAdd(saturatingMul(2, entries), CopyFloor);
}

void TrialScoring::buildTowardCopy(std::size_t threads) {
  const std::size_t count = reachableNodes_.size();
  if (saturatingMul(count, count) > copyBudget()) return;  // legs are then read where they lie
  copyNodes_ = count;
  // Every entry is written once below, so the block needs no filling first.
  towardCopy_ = std::make_unique_for_overwrite<std::int32_t[]>(count * count);
  // Ids that are their own node (every row, where the matrix is about
  // square) read a row's columns in order, without a check per entry.
  std::size_t ownIds = 0;
  while (ownIds < count && reachableNodes_[ownIds] == static_cast<Node>(ownIds)) ++ownIds;
  // In tiles small enough for both the reads and the transposed writes to stay in cache.
  constexpr std::size_t Tile = 16;
  auto copyRows = [&](std::size_t fromBegin, std::size_t fromStop) {
    for (std::size_t fromTile = fromBegin; fromTile < fromStop; fromTile += Tile) {
      const std::size_t fromEnd = std::min(fromTile + Tile, fromStop);
      for (std::size_t toTile = 0; toTile < count; toTile += Tile) {
        const std::size_t toEnd = std::min(toTile + Tile, count);
        for (std::size_t from = fromTile; from < fromEnd; ++from) {
          const RowView row = rowOf(reachableNodes_[from]);
          std::int32_t* into = towardCopy_.get() + from;
          if (toEnd <= ownIds) {
            const std::size_t present = row.inside ? std::clamp(row.size, toTile, toEnd) : toTile;
            for (std::size_t to = toTile; to < present; ++to) into[to * count] = narrowDuration(row.data[to]);
            for (std::size_t to = present; to < toEnd; ++to) into[to * count] = NoDuration;
          } else {
            for (std::size_t to = toTile; to < toEnd; ++to)
              into[to * count] = narrowLeg(row, reachableNodes_[to]);
          }
        }
      }
    }
  };
  // A large copy is split by source rows, in blocks that fill whole cache
  // lines of the copy, among members of a team.
  constexpr std::size_t EntriesPerMember = std::size_t{1} << 18;
  constexpr std::size_t Block = 4 * Tile;
  WorkerTeam team(std::min(threads, count * count / EntriesPerMember));
  if (team.size() < 2) {
    copyRows(0, count);
    return;
  }
  std::atomic<std::size_t> nextBlock{0};
  auto copyBlocks = [&](std::size_t) {
    for (;;) {
      const std::size_t from = nextBlock.fetch_add(Block, std::memory_order_relaxed);
      if (from >= count) return;
      copyRows(from, std::min(from + Block, count));
    }
  };
  team.run(copyBlocks);
}

std::uint32_t TrialScoring::nodeId(Node node) {
  const auto at = std::lower_bound(reachableNodes_.begin(), reachableNodes_.end(), node);
  if (at != reachableNodes_.end() && *at == node)
    return static_cast<std::uint32_t>(at - reachableNodes_.begin());
  const auto [late, added] =
      lateNodes_.try_emplace(node, static_cast<std::uint32_t>(reachableNodes_.size() + lateNodes_.size()));
  if (added) {
    stopAhead();  // the members read windows_, which may move now
    WindowRange range;
    range.begin = static_cast<std::uint32_t>(windows_.size());
    if (const auto found = vrp_.timeWindowsLookup.find(node); found != vrp_.timeWindowsLookup.end()) {
      for (const TimeWindowConstraint* window : found->second)
        windows_.push_back({window->ToTime, window->Weight});
    }
    range.end = static_cast<std::uint32_t>(windows_.size());
    nodeWindows_.push_back(range);
  }
  return late->second;
}

// Worked out once per node: plans are rebuilt at every change, and their
// nodes' window starts and service times are looked up in hash tables.
Stop TrialScoring::describe(Node node, std::uint32_t id) {
  if (id >= stops_.size()) stops_.resize(std::max<std::size_t>(id + 1, reachableNodes_.size()));
  if (!stops_[id]) stops_[id] = describeAnew(node, id);
  return *stops_[id];
}

Stop TrialScoring::describeAnew(Node node, std::uint32_t id) const {
  Stop stop;
  stop.node = node;
  stop.maxFromTime = vrp_.maxFromTime(node);
  const WindowRange range = nodeWindows_[id];
  stop.windowsBegin = range.begin;
  stop.windowsEnd = range.end;
  if (const auto found = vrp_.serviceTimeLookup.find(node); found != vrp_.serviceTimeLookup.end()) {
    stop.serviceTime = found->second;
  }
  if (withCapacities_) {
    const auto& demands = vrp_.instance.NodeDemands;
    stop.demandInside = isIndexOf(node, demands.size());
    stop.demand = stop.demandInside ? demands[static_cast<std::size_t>(node)] : 0;
  }
  return stop;
}

TrialScoring::RowView TrialScoring::rowOf(Node node) const {
  const auto& matrix = vrp_.instance.CarDurationMatrix;
  if (!isIndexOf(node, matrix.size())) return {};
  const auto& row = matrix[static_cast<std::size_t>(node)];
  return {row.data(), row.size(), true};
}

Leg TrialScoring::readLeg(RowView row, Node to) {
  if (!row.inside) return {0, LegStatus::RowOutside};
  if (!isIndexOf(to, row.size)) return {0, LegStatus::ColumnOutside};
  return {truncateDuration(row.data[static_cast<std::size_t>(to)]), LegStatus::Inside};
}

std::int32_t TrialScoring::narrowLeg(RowView row, Node to) {
  if (!row.inside || !isIndexOf(to, row.size)) return NoDuration;
  return narrowDuration(row.data[static_cast<std::size_t>(to)]);
}

void TrialScoring::releasePlan(std::size_t courier) {
  const std::uint32_t id = courierPlans_[courier];
  if (id == NoPlan) return;
  courierPlans_[courier] = NoPlan;
  PlanData& plan = *planPool_[id];
  assert(plan.users > 0 && "a plan in use has a courier");
  if (--plan.users > 0) return;
  if (!plan.courierOutside) {
    const auto filed = plansBySignature_.find(plan.signature);
    std::vector<std::uint32_t>& ids = filed->second;
    ids.erase(std::find(ids.begin(), ids.end(), id));
    if (ids.empty()) plansBySignature_.erase(filed);
  }
  // Tasks scored ahead may still read it: it stays as it is until they are done.
  if (windowRunning()) {
    plan.released.store(true, std::memory_order_relaxed);
    retireInWindow(id);
  } else {
    freePlans_.push_back(id);
  }
}

void TrialScoring::keepPerNode(std::size_t courier) {
  previous_ = PreviousPlan{};
  const std::uint32_t id = courierPlans_[courier];
  if (id == NoPlan) return;
  PlanData& plan = *planPool_[id];
  // PerNode and PlanData name their lists alike.
  const auto view = [&](const auto& lists) {
    previous_.stops = lists.stops;
    previous_.nodeIds = lists.nodeIds;
    previous_.legs = lists.legs;
    previous_.rows = lists.rows;
    if (plan.shortcut) {
      previous_.suffixes = lists.suffixes;
      previous_.hinges = lists.hinges;
    }
  };
  // Released next and free at once, its data may be rebuilt in place: its
  // lists move here. Else (other couriers hold it, or tasks of a window
  // read it) it stays as it is while the new plan is built.
  if (plan.users == 1 && !windowRunning()) {
    std::swap(kept_.stops, plan.stops);
    std::swap(kept_.nodeIds, plan.nodeIds);
    std::swap(kept_.legs, plan.legs);
    std::swap(kept_.rows, plan.rows);
    std::swap(kept_.suffixes, plan.suffixes);
    std::swap(kept_.hinges, plan.hinges);
    view(kept_);
  } else {
    view(plan);
    previous_.data = &plan;
  }
}

// Equal nodes and an equal room at the start make equal walks.
std::uint64_t TrialScoring::planSignature(const Plan& nodes, std::int64_t room) {
  std::uint64_t signature = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(room);
  for (const Node node : nodes) signature = (signature ^ static_cast<std::uint64_t>(node)) * 0x100000001b3ULL;
  return signature;
}

std::uint32_t TrialScoring::equalPlan(const Plan& nodes, std::int64_t room, std::uint64_t signature) const {
  const auto filed = plansBySignature_.find(signature);
  if (filed == plansBySignature_.end()) return NoPlan;
  for (const std::uint32_t id : filed->second) {
    const PlanData& plan = *planPool_[id];
    const bool same = plan.roomStart == room && plan.stops.size() == nodes.size() &&
                      std::equal(nodes.begin(), nodes.end(), plan.stops.begin(),
                                 [](Node node, const Stop& stop) { return node == stop.node; });
    if (same) return id;  // else a collision
  }
  return NoPlan;
}

std::uint32_t TrialScoring::takeFreePlan() {
  if (freePlans_.empty()) {
    const auto id = static_cast<std::uint32_t>(planPool_.size());
    planPool_.push_back(std::make_unique<PlanData>());
    planPool_.back()->id = id;
    planMarks_.emplace_back();
    return id;
  }
  const std::uint32_t id = freePlans_.back();
  freePlans_.pop_back();
  return id;
}

void TrialScoring::setPlan(std::size_t courier, const Plan& nodes) {
  if (adoptLikelyPlan(courier, nodes)) return;
  awaitBuilds();
  keepPerNode(courier);
  releasePlan(courier);
  if (nodes.empty()) return;
  // A courier outside the capacity lists fails its own way and shares nothing.
  const auto [room, roomError] = startRoom(vrp_.instance, static_cast<std::int64_t>(courier));
  const bool outside = roomError.has_value();
  const std::uint64_t signature = planSignature(nodes, room);
  if (!outside) {
    if (const std::uint32_t id = equalPlan(nodes, room, signature); id != NoPlan) {
      ++planPool_[id]->users;
      courierPlans_[courier] = id;
      return;
    }
  }
  const std::uint32_t id = takeFreePlan();
  PlanData& plan = *planPool_[id];
  plan.released.store(false, std::memory_order_relaxed);
  buildPlan(plan, courier, nodes);
  plan.users = 1;
  plan.signature = signature;
  courierPlans_[courier] = id;
  if (!plan.courierOutside) plansBySignature_[signature].push_back(id);
}

void TrialScoring::buildPlan(PlanData& plan, std::size_t courier, const Plan& nodes) {
  spliceNodes(plan, nodes, previous_, [&](Node node) {
    const std::uint32_t id = nodeId(node);
    return NodeFacts{id, describe(node, id), rowOf(node)};
  });
  stampVersion(plan);
  const SuffixTail reused = settlePlan(plan, courier, previous_);
  if (plan.shortcut && windowRunning() && postBuild(plan, reused)) return;
  buildSuffixes(plan, reused, scratch_[0].suffixBuilder);
}

// New at every build: tasks scored ahead on the plan are known by it.
void TrialScoring::stampVersion(PlanData& plan) {
  plan.version = ++planVersions_;
  planMarks_[plan.id].version = plan.version;
}

// A member's part in a window: the plan the caller named by its nodes, made
// from the courier's plan and the trip's nodes, which are all it lacks.
void TrialScoring::makePlan(PlanData& plan, const PlanData& from, const Trip& trip, std::size_t courier,
                            SuffixBuilder& builder) const {
  const PreviousPlan previous = viewOf(from);
  spliceNodes(plan, plan.nodes, previous, [&](Node node) {
    // The plan it replaces holds all the others, in order: they are matched.
    assert((node == trip.pick.node || node == trip.drop.node) && "only the trip's nodes are new");
    return node == trip.pick.node ? NodeFacts{trip.pickId, trip.pick, trip.pickRow}
                                  : NodeFacts{trip.dropId, trip.drop, trip.dropRow};
  });
  buildSuffixes(plan, settlePlan(plan, courier, previous), builder);
}

TrialScoring::PreviousPlan TrialScoring::viewOf(const PlanData& plan) {
  PreviousPlan view{plan.stops, plan.nodeIds, plan.legs, plan.rows, {}, {}, nullptr};
  if (plan.shortcut) {
    view.suffixes = plan.suffixes;
    view.hinges = plan.hinges;
  }
  return view;
}

// Nodes of the plan it replaces, matched in order, keep what was read for
// them, and a leg between two matched neighbours is the leg it was; `fresh`
// reads the others.
template <class Fresh>
void TrialScoring::spliceNodes(PlanData& plan, const Plan& nodes, const PreviousPlan& previous,
                               Fresh&& fresh) const {
  plan.stops.clear();
  plan.nodeIds.clear();
  plan.legs.clear();
  plan.rows.clear();
  const std::size_t previousLength = previous.stops.size();
  std::size_t matched = 0;                 // previous nodes matched so far
  std::size_t lastMatch = previousLength;  // previous position of the node before, if matched
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    const Node node = nodes[p];
    const std::size_t at =
        matched < previousLength && previous.stops[matched].node == node ? matched++ : previousLength;
    if (at < previousLength) {
      plan.stops.push_back(previous.stops[at]);
      plan.nodeIds.push_back(previous.nodeIds[at]);
      plan.rows.push_back(previous.rows[at]);
    } else {
      const NodeFacts facts = fresh(node);
      plan.stops.push_back(facts.stop);
      plan.nodeIds.push_back(facts.id);
      plan.rows.push_back(facts.row);
    }
    if (p > 0) {
      const bool same = at < previousLength && lastMatch + 1 == at;
      plan.legs.push_back(same ? previous.legs[lastMatch] : readLeg(plan.rows[p - 1], node));
    }
    lastMatch = at;
  }
}

// The plan's prefix and magnitudes, and the suffixes it shares with the plan it replaces.
SuffixTail TrialScoring::settlePlan(PlanData& plan, std::size_t courier, const PreviousPlan& previous) const {
  plan.startEta = plan.stops.front().maxFromTime;
  buildPrefix(plan, courier);
  // The last nodes both plans end with, the start never among them: their suffixes are the same.
  const std::size_t length = plan.stops.size();
  const std::size_t previousLength = previous.stops.size();
  std::size_t tail = 0;
  while (tail + 1 < length && tail + 1 < previousLength &&
         previous.stops[previousLength - 1 - tail].node == plan.stops[length - 1 - tail].node)
    ++tail;
  settleShortcut(plan);
  return SuffixTail{previous.suffixes, previous.hinges, previous.suffixes.empty() ? 0 : tail};
}

// The plan's magnitudes, and whether its suffixes hold in closed form.
void TrialScoring::settleShortcut(PlanData& plan) const {
  plan.nonNegativeWeights = true;
  plan.weightSum = 0;
  plan.toTimeMagnitude = 0;
  for (const Stop& stop : plan.stops) {
    for (std::uint32_t w = stop.windowsBegin; w < stop.windowsEnd; ++w) {
      const StopWindow& window = windows_[w];
      plan.nonNegativeWeights = plan.nonNegativeWeights && window.weight >= 0;
      plan.weightSum = saturatingAdd(plan.weightSum, magnitude(window.weight));
      plan.toTimeMagnitude = std::max(plan.toTimeMagnitude, magnitude(window.toTime));
    }
  }
  // The shortcut needs every read of every trial to succeed: the prefix may
  // stop only on a breach (not on a courier outside the capacity lists), and
  // the reads past a breach must succeed too.
  bool inside = plan.prefixLength == plan.stops.size() || plan.prefixBreach;
  const std::size_t rows = vrp_.instance.CarDurationMatrix.size();
  plan.timeMagnitude = 0;
  plan.legMagnitude = 0;
  plan.serviceMagnitude = 0;
  for (std::size_t p = 0; p < plan.stops.size(); ++p) {
    const Stop& stop = plan.stops[p];
    inside = inside && stop.demandInside && isIndexOf(stop.node, rows);
    plan.timeMagnitude = std::max(plan.timeMagnitude, magnitude(stop.maxFromTime));
    plan.serviceMagnitude = std::max(plan.serviceMagnitude, magnitude(stop.serviceTime));
    plan.loadMagnitude = saturatingAdd(plan.loadMagnitude, magnitude(stop.demand));
    if (p + 1 < plan.stops.size()) {
      inside = inside && plan.legs[p].status == LegStatus::Inside;
      plan.legMagnitude = std::max(plan.legMagnitude, legMagnitude(stop, plan.legs[p]));
    }
  }
  const std::uint64_t timeBound =
      saturatingAdd(plan.timeMagnitude, saturatingMul(plan.stops.size(), plan.legMagnitude));
  plan.shortcut =
      allowShortcut_ && inside && timeBound < MagnitudeLimit && plan.loadMagnitude < MagnitudeLimit;
  assert(plan.prefix.size() == plan.prefixLength && plan.legs.size() + 1 == plan.stops.size() &&
         plan.nodeIds.size() == plan.stops.size() && "a plan's per-node data covers its nodes");
}

// Where the shortcut may hold: the suffixes in closed form, and the plan's own arrivals at them.
void TrialScoring::buildSuffixes(PlanData& plan, const SuffixTail& tail, SuffixBuilder& builder) const {
  plan.suffixes.clear();
  plan.hinges.clear();
  if (plan.shortcut)
    plan.shortcut = builder.build(plan.stops, plan.legs, windows_.data(), plan.suffixes, plan.hinges, tail);
  if (plan.shortcut) {
    settleOwnArrivals(plan.stops, plan.legs, std::span(plan.prefix.data(), plan.prefixLength), plan.suffixes,
                      plan.hinges);
  }
}

void TrialScoring::buildPrefix(PlanData& plan, std::size_t courier) const {
  plan.prefix.clear();
  plan.prefixLength = 0;
  plan.prefixBreach = false;
  plan.prefixError = Failure{};
  plan.loadMagnitude = 0;
  plan.roomStart = MaxTimestampValue;
  plan.courierOutside = false;
  if (plan.stops.empty()) return;

  auto [room, roomError] = startRoom(vrp_.instance, static_cast<std::int64_t>(courier));
  if (roomError) {
    plan.prefixError = std::move(roomError);
    plan.courierOutside = true;
    return;
  }
  WalkState state{plan.startEta, 0, room};
  plan.loadMagnitude = magnitude(state.room);
  plan.roomStart = state.room;

  // The first node is arrived at, not travelled to; every later one is one step.
  const StopWindow* windows = windows_.data();
  for (std::size_t p = 0; p < plan.stops.size(); ++p) {
    const Stop& stop = plan.stops[p];
    if (p > 0 && plan.legs[p - 1].status != LegStatus::Inside) {
      plan.prefixError =
          legFailure(vrp_.instance, plan.stops[p - 1].node, stop.node, plan.legs[p - 1].status);
      return;
    }
    if (!stop.demandInside) {
      plan.prefixError = demandFailure(vrp_.instance, stop.node);
      return;
    }
    if (p == 0) arrive(state, stop, windows);
    const bool breach = p == 0 ? load(state, stop)
                               : enter(state, plan.stops[p - 1], plan.legs[p - 1].duration, stop, windows);
    if (breach) {
      plan.prefixBreach = true;
      return;
    }
    plan.prefix.push_back(state);
    plan.prefixLength = p + 1;
  }
}

TrialScoring::Trip TrialScoring::makeTrip(bool withPick, Node pickNode, Node dropNode) {
  Trip trip;
  trip.withPick = withPick;
  trip.pickId = withPick ? nodeId(pickNode) : 0;
  trip.pick = withPick ? describe(pickNode, trip.pickId) : Stop{};
  trip.dropId = nodeId(dropNode);
  trip.drop = describe(dropNode, trip.dropId);
  trip.pickRow = withPick ? rowOf(pickNode) : RowView{};
  trip.dropRow = rowOf(dropNode);
  trip.pickToDrop = withPick ? readLeg(trip.pickRow, dropNode) : Leg{};
  // The legs into the trip nodes: their rows of the copy, read at every
  // plan's scattered nodes, which then hit the cache.
  auto toward = [&](std::uint32_t id) {
    return towardCopy_ && id < copyNodes_ ? towardCopy_.get() + std::size_t{id} * copyNodes_ : nullptr;
  };
  trip.intoPick = withPick ? toward(trip.pickId) : nullptr;
  trip.intoDrop = toward(trip.dropId);
  auto takeWindows = [&](const Stop& stop) {
    for (std::uint32_t w = stop.windowsBegin; w < stop.windowsEnd; ++w) {
      const StopWindow& window = windows_[w];
      trip.nonNegativeWeights = trip.nonNegativeWeights && window.weight >= 0;
      trip.weightSum = saturatingAdd(trip.weightSum, magnitude(window.weight));
      trip.toTimeMagnitude = std::max(trip.toTimeMagnitude, magnitude(window.toTime));
    }
  };
  if (withPick) takeWindows(trip.pick);
  takeWindows(trip.drop);
  return trip;
}

// The legs between the trip nodes and the plan's from their narrowed rows
// (into them: the transposed copy's); false where some leg is not there or
// too large for the copy, for the checked reading to settle.
bool TrialScoring::gatherFromCopy(const PlanData& plan, const Trip& trip, TripLegs& legs) const {
  const bool withPick = trip.withPick;
  if (trip.intoDrop == nullptr || (withPick && trip.intoPick == nullptr)) return false;
  const std::size_t length = plan.stops.size();
  legs.toDrop.resize(length);
  legs.fromDrop.resize(length);
  if (withPick) {
    legs.toPick.resize(length);
    legs.fromPick.resize(length);
  }
  std::int32_t smallest = 0;
  std::int32_t largest = 0;
  auto take = [&](std::int64_t& slot, std::int32_t duration) {
    slot = duration;
    smallest = std::min(smallest, duration);
    largest = std::max(largest, duration);
  };
  for (std::size_t x = 0; x < length; ++x) {
    const std::uint32_t id = plan.nodeIds[x];
    if (id >= copyNodes_) return false;  // a node met after the copy was made
    const Node node = plan.stops[x].node;
    if (withPick) {
      take(legs.toPick[x], trip.intoPick[id]);
      if (x >= 1) take(legs.fromPick[x], narrowLeg(trip.pickRow, node));
    }
    if (!withPick || x >= 1) take(legs.toDrop[x], trip.intoDrop[id]);
    if (x >= 1) take(legs.fromDrop[x], narrowLeg(trip.dropRow, node));
  }
  if (smallest == NoDuration) return false;  // some leg is missing or too large for the copy
  const std::uint64_t services = std::max({plan.serviceMagnitude, magnitude(trip.drop.serviceTime),
                                           withPick ? magnitude(trip.pick.serviceTime) : 0});
  legs.magnitude = saturatingAdd(services, std::max(magnitude(smallest), magnitude(largest)));
  legs.inside = true;
  return true;
}

void TrialScoring::prefetchLegs(const PlanData& plan, const Trip& trip) const {
  if (!plan.shortcut || trip.intoDrop == nullptr || trip.intoPick == nullptr) return;
  const std::size_t length = plan.stops.size();
  for (std::size_t x = 0; x < length; ++x) {
    const std::uint32_t id = plan.nodeIds[x];
    if (id >= copyNodes_) return;
    const auto node = static_cast<std::size_t>(plan.stops[x].node);
    __builtin_prefetch(trip.intoPick + id);
    __builtin_prefetch(trip.intoDrop + id);
    if (trip.pickRow.inside && node < trip.pickRow.size) __builtin_prefetch(trip.pickRow.data + node);
    if (trip.dropRow.inside && node < trip.dropRow.size) __builtin_prefetch(trip.dropRow.data + node);
  }
}

void TrialScoring::gatherChecked(const PlanData& plan, const Trip& trip, TripLegs& legs) const {
  const bool withPick = trip.withPick;
  const std::size_t length = plan.stops.size();
  for (auto* checked :
       {&legs.checkedToPick, &legs.checkedFromPick, &legs.checkedToDrop, &legs.checkedFromDrop})
    checked->assign(length, Leg{});
  for (auto* durations : {&legs.toPick, &legs.fromPick, &legs.toDrop, &legs.fromDrop})
    durations->assign(length, 0);
  std::uint64_t largest = 0;
  bool inside = true;
  auto take = [&](std::size_t x, std::vector<Leg>& checked, std::vector<std::int64_t>& durations,
                  const Stop& from, Leg leg) {
    checked[x] = leg;
    durations[x] = leg.duration;
    inside = inside && leg.status == LegStatus::Inside;
    largest = std::max(largest, legMagnitude(from, leg));
  };
  for (std::size_t x = 0; x < length; ++x) {
    const Stop& stop = plan.stops[x];
    if (withPick) {
      take(x, legs.checkedToPick, legs.toPick, stop, readLeg(plan.rows[x], trip.pick.node));
      if (x >= 1) take(x, legs.checkedFromPick, legs.fromPick, trip.pick, readLeg(trip.pickRow, stop.node));
    }
    if (!withPick || x >= 1)
      take(x, legs.checkedToDrop, legs.toDrop, stop, readLeg(plan.rows[x], trip.drop.node));
    if (x >= 1) take(x, legs.checkedFromDrop, legs.fromDrop, trip.drop, readLeg(trip.dropRow, stop.node));
  }
  legs.magnitude = largest;
  legs.inside = inside;
}

bool TrialScoring::prepareLegs(const PlanData& plan, const Trip& trip, TripLegs& legs) const {
  if (plan.shortcut && gatherFromCopy(plan, trip, legs) && shortcutHolds(plan, trip, legs)) return true;
  gatherChecked(plan, trip, legs);
  return shortcutHolds(plan, trip, legs);
}

// Bounds |eta| (and every arrival) along any trial's walk: the largest window
// start, plus L + 1 legs of the largest service and leg magnitude.
std::uint64_t TrialScoring::timeBound(const PlanData& plan, const Trip& trip, const TripLegs& legs) const {
  std::uint64_t time = std::max(plan.timeMagnitude, magnitude(trip.drop.maxFromTime));
  std::uint64_t leg = std::max(plan.legMagnitude, legs.magnitude);
  if (trip.withPick) {
    time = std::max(time, magnitude(trip.pick.maxFromTime));
    leg = std::max(leg, legMagnitude(trip.pick, trip.pickToDrop));
  }
  return saturatingAdd(time, saturatingMul(plan.stops.size() + 1, leg));
}

bool TrialScoring::shortcutHolds(const PlanData& plan, const Trip& trip, const TripLegs& legs) const {
  if (!plan.shortcut || !legs.inside || !trip.drop.demandInside) return false;
  if (trip.withPick && (!trip.pick.demandInside || trip.pickToDrop.status != LegStatus::Inside)) return false;
  std::uint64_t load = saturatingAdd(plan.loadMagnitude, magnitude(trip.drop.demand));
  if (trip.withPick) load = saturatingAdd(load, magnitude(trip.pick.demand));
  return timeBound(plan, trip, legs) < MagnitudeLimit && load < MagnitudeLimit;
}

Failure TrialScoring::scoreDrops(std::size_t courier, Node dropNode, std::vector<std::int64_t>& scores) {
  return scoreTrials(courier, false, 0, dropNode, scores);
}

Failure TrialScoring::scorePickupsAndDrops(std::size_t courier, Node pickNode, Node dropNode,
                                           std::vector<std::int64_t>& scores) {
  return scoreTrials(courier, true, pickNode, dropNode, scores);
}

Failure TrialScoring::scoreTrials(std::size_t courier, bool withPick, Node pickNode, Node dropNode,
                                  std::vector<std::int64_t>& scores) {
  awaitBuilds();
  scores.clear();
  if (courierPlans_[courier] == NoPlan) return {};  // an empty plan offers no trial
  const PlanData& plan = *planPool_[courierPlans_[courier]];
  const Trip trip = makeTrip(withPick, pickNode, dropNode);
  TripLegs& legs = scratch_[0].legs;
  if (prepareLegs(plan, trip, legs)) {
    ++shortcuts_;
    (withPick ? shortcutPickupsAndDrops : shortcutDrops)(plan, trip, legs, tables(), scores);
    return {};
  }
  ++replays_;
  return (withPick ? replayPickupsAndDrops : replayDrops)(plan, trip, legs, tables(), scores);
}

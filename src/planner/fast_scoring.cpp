#include "planner/fast_scoring.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Every arrival, service start, breakpoint and room of a shortcut walk stays
// below this in magnitude, so sums of two never overflow and comparisons see
// true values. A window ending at or after it is never late.
constexpr std::uint64_t MagnitudeLimit = std::uint64_t{1} << 62;
// Scores, bounds and current penalties below this in magnitude, so their
// differences are true values.
constexpr std::uint64_t PruningLimit = std::uint64_t{1} << 60;
// Hinges of one plan's suffixes at most (1.5 MB): up to L^2 / 2 where few
// waits bind; a plan of some hundred nodes fits, longer ones are replayed.
constexpr std::size_t HingeBudget = std::size_t{1} << 16;
// Entries the transposed copy may always take, whatever the matrix (256 KiB).
constexpr std::uint64_t CopyFloor = std::uint64_t{1} << 16;

std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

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

TrialScoring::TrialScoring(const VRP& vrp, std::size_t couriers, bool allowShortcut, const Deadline& deadline)
    : vrp_(vrp),
      deadline_(deadline),
      withCapacities_(!vrp.instance.CourierCapacities.empty()),
      allowShortcut_(allowShortcut),
      courierPlans_(couriers, NoPlan) {
  if (couriers == 0) return;
  buildNodeTable();
  if (allowShortcut_) buildTowardCopy();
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

void TrialScoring::buildTowardCopy() {
  const std::size_t count = reachableNodes_.size();
  if (saturatingMul(count, count) > copyBudget()) return;  // legs are then read where they lie
  copyNodes_ = count;
  // Every entry is written once below, so the block needs no filling first.
  towardCopy_ = std::make_unique_for_overwrite<std::int32_t[]>(count * count);
  // In tiles small enough for both the reads and the transposed writes to stay in cache.
  constexpr std::size_t Tile = 16;
  for (std::size_t fromTile = 0; fromTile < count; fromTile += Tile) {
    const std::size_t fromEnd = std::min(fromTile + Tile, count);
    for (std::size_t toTile = 0; toTile < count; toTile += Tile) {
      const std::size_t toEnd = std::min(toTile + Tile, count);
      for (std::size_t from = fromTile; from < fromEnd; ++from) {
        const RowView row = rowOf(reachableNodes_[from]);
        for (std::size_t to = toTile; to < toEnd; ++to)
          towardCopy_[to * count + from] = narrowLeg(row, reachableNodes_[to]);
      }
    }
  }
}

std::uint32_t TrialScoring::nodeId(Node node) {
  const auto at = std::lower_bound(reachableNodes_.begin(), reachableNodes_.end(), node);
  if (at != reachableNodes_.end() && *at == node) return static_cast<std::uint32_t>(at - reachableNodes_.begin());
  const auto [late, added] =
      lateNodes_.try_emplace(node, static_cast<std::uint32_t>(reachableNodes_.size() + lateNodes_.size()));
  if (added) {
    WindowRange range;
    range.begin = static_cast<std::uint32_t>(windows_.size());
    if (const auto found = vrp_.timeWindowsLookup.find(node); found != vrp_.timeWindowsLookup.end()) {
      for (const TimeWindowConstraint* window : found->second) windows_.push_back({window->ToTime, window->Weight});
    }
    range.end = static_cast<std::uint32_t>(windows_.size());
    nodeWindows_.push_back(range);
  }
  return late->second;
}

Stop TrialScoring::describe(Node node) {
  Stop stop;
  stop.node = node;
  stop.maxFromTime = vrp_.maxFromTime(node);
  const WindowRange range = nodeWindows_[nodeId(node)];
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

std::string TrialScoring::legError(Node from, Node to, LegStatus status) const {
  const auto& matrix = vrp_.instance.CarDurationMatrix;
  if (status == LegStatus::RowOutside) return nodeOutsideRowsText(from, matrix.size());
  return nodeOutsideRowText(to, from, matrix[static_cast<std::size_t>(from)].size());
}

std::string TrialScoring::demandError(Node node) const {
  return nodeOutsideText("node_demands", node, vrp_.instance.NodeDemands.size());
}

void TrialScoring::releasePlan(std::size_t courier) {
  const std::uint32_t id = courierPlans_[courier];
  if (id == NoPlan) return;
  courierPlans_[courier] = NoPlan;
  PlanData& plan = *planPool_[id];
  if (--plan.users > 0) return;
  if (!plan.courierOutside) {
    const auto filed = plansBySignature_.find(plan.signature);
    std::vector<std::uint32_t>& ids = filed->second;
    ids.erase(std::find(ids.begin(), ids.end(), id));
    if (ids.empty()) plansBySignature_.erase(filed);
  }
  freePlans_.push_back(id);
}

void TrialScoring::setPlan(std::size_t courier, const Plan& nodes) {
  releasePlan(courier);
  if (nodes.empty()) return;
  // Equal nodes and an equal room at the start make equal walks; a courier
  // outside the capacity lists fails its own way and shares nothing.
  bool outside = false;
  std::int64_t room = MaxTimestampValue;
  if (withCapacities_) {
    const auto index = static_cast<std::int64_t>(courier);
    outside = !isIndexOf(index, vrp_.instance.CourierCapacities.size()) ||
              !isIndexOf(index, vrp_.instance.StartUtilizations.size());
    if (!outside)
      room = wrappingSub(vrp_.instance.CourierCapacities[courier], vrp_.instance.StartUtilizations[courier]);
  }
  std::uint64_t signature = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(room);
  for (const Node node : nodes) signature = (signature ^ static_cast<std::uint64_t>(node)) * 0x100000001b3ULL;
  if (!outside) {
    if (const auto filed = plansBySignature_.find(signature); filed != plansBySignature_.end()) {
      for (const std::uint32_t id : filed->second) {
        PlanData& plan = *planPool_[id];
        const bool same = plan.roomStart == room && plan.stops.size() == nodes.size() &&
                          std::equal(nodes.begin(), nodes.end(), plan.stops.begin(),
                                     [](Node node, const Stop& stop) { return node == stop.node; });
        if (!same) continue;  // a collision
        ++plan.users;
        courierPlans_[courier] = id;
        return;
      }
    }
  }
  std::uint32_t id = 0;
  if (freePlans_.empty()) {
    id = static_cast<std::uint32_t>(planPool_.size());
    planPool_.push_back(std::make_unique<PlanData>());
  } else {
    id = freePlans_.back();
    freePlans_.pop_back();
  }
  PlanData& plan = *planPool_[id];
  buildPlan(plan, courier, nodes);
  plan.users = 1;
  plan.signature = signature;
  plan.searchPass = 0;
  courierPlans_[courier] = id;
  if (!plan.courierOutside) plansBySignature_[signature].push_back(id);
}

void TrialScoring::buildPlan(PlanData& plan, std::size_t courier, const Plan& nodes) {
  plan.stops.clear();
  plan.nodeIds.clear();
  plan.legs.clear();
  plan.rows.clear();
  for (const Node node : nodes) {
    plan.stops.push_back(describe(node));
    plan.nodeIds.push_back(nodeId(node));
    plan.rows.push_back(rowOf(node));
  }
  for (std::size_t p = 0; p + 1 < nodes.size(); ++p) plan.legs.push_back(readLeg(plan.rows[p], nodes[p + 1]));
  plan.startEta = plan.stops.front().maxFromTime;
  buildPrefix(plan, courier);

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
  plan.suffixes.clear();
  plan.hinges.clear();
  if (plan.shortcut) plan.shortcut = buildSuffixes(plan);
  if (plan.shortcut) buildOwnArrivals(plan);
}

void TrialScoring::buildPrefix(PlanData& plan, std::size_t courier) const {
  plan.prefix.clear();
  plan.prefixLength = 0;
  plan.prefixBreach = false;
  plan.prefixError.clear();
  plan.loadMagnitude = 0;
  plan.roomStart = MaxTimestampValue;
  plan.courierOutside = false;
  if (plan.stops.empty()) return;

  WalkState state{plan.startEta, 0, MaxTimestampValue};
  if (withCapacities_) {
    const auto& capacities = vrp_.instance.CourierCapacities;
    const auto& utilizations = vrp_.instance.StartUtilizations;
    const auto index = static_cast<std::int64_t>(courier);
    if (!isIndexOf(index, capacities.size())) {
      plan.prefixError = courierOutsideText("courier_capacities", index, capacities.size());
      plan.courierOutside = true;
      return;
    }
    if (!isIndexOf(index, utilizations.size())) {
      plan.prefixError = courierOutsideText("start_utilizations", index, utilizations.size());
      plan.courierOutside = true;
      return;
    }
    state.room = wrappingSub(capacities[courier], utilizations[courier]);
  }
  plan.loadMagnitude = magnitude(state.room);
  plan.roomStart = state.room;

  const StopWindow* windows = windows_.data();
  for (std::size_t p = 0; p < plan.stops.size(); ++p) {
    const Stop& stop = plan.stops[p];
    if (p > 0) {
      const Leg& leg = plan.legs[p - 1];
      if (leg.status != LegStatus::Inside) {
        plan.prefixError = legError(plan.stops[p - 1].node, stop.node, leg.status);
        return;
      }
      travel(state, plan.stops[p - 1], leg.duration);
    }
    arrive(state, stop, windows);
    if (!stop.demandInside) {
      plan.prefixError = demandError(stop.node);
      return;
    }
    if (load(state, stop)) {
      plan.prefixBreach = true;
      return;
    }
    plan.prefix.push_back(state);
    plan.prefixLength = p + 1;
  }
}

// Suffix k from suffix k+1: with c the service and leg time from node k to
// k+1, a hinge at b of suffix k+1 sits at max(maxFromTime(k), b - c) for
// suffix k (the wait at node k absorbs earlier arrivals), which keeps the
// order, so one pass merges node k's own windows in. O(L) per suffix.
// False when the hinges would pass HingeBudget: such a plan is replayed.
bool TrialScoring::buildSuffixes(PlanData& plan) {
  const std::size_t length = plan.stops.size();
  plan.suffixes.assign(length, Suffix{});
  if (length < 2) return true;

  std::int64_t windowSum = 0;    // sum of W * (ToTime - shift to the window's node), wrapped
  std::int64_t weightTotal = 0;  // sum of W, wrapped
  std::int64_t shift = 0;
  std::int64_t lastBreakpoint = 0;
  std::int64_t maxLoad = 0;
  hingeTerms_.clear();
  for (std::size_t k = length - 1; k >= 1; --k) {
    const Stop& stop = plan.stops[k];
    hingeTermsNext_.clear();
    if (k == length - 1) {
      lastBreakpoint = stop.maxFromTime;
      maxLoad = stop.demand;
    } else {
      const std::int64_t step = wrappingAdd(stop.serviceTime, plan.legs[k].duration);
      for (const HingeTerm& term : hingeTerms_) {
        const std::int64_t breakpoint = Max(stop.maxFromTime, term.breakpoint - step);
        if (!hingeTermsNext_.empty() && hingeTermsNext_.back().breakpoint == breakpoint) {
          hingeTermsNext_.back().weight = wrappingAdd(hingeTermsNext_.back().weight, term.weight);
        } else {
          hingeTermsNext_.push_back({breakpoint, term.weight});
        }
      }
      windowSum = wrappingSub(windowSum, wrappingMul(step, weightTotal));
      shift += step;
      lastBreakpoint = Max(stop.maxFromTime, lastBreakpoint - step);
      maxLoad = stop.demand + Max(0, maxLoad);
    }
    // The node's own windows, sorted, then merged in: O(W log W + H), where
    // inserting them one by one would cost O(W * H) on a node with many.
    windowTerms_.clear();
    for (std::uint32_t w = stop.windowsBegin; w < stop.windowsEnd; ++w) {
      const StopWindow& window = windows_[w];
      // Costs nothing, or never late: service starts below MagnitudeLimit.
      if (window.weight == 0 || window.toTime >= static_cast<std::int64_t>(MagnitudeLimit)) continue;
      windowTerms_.push_back({Max(stop.maxFromTime, window.toTime), window.weight});
      windowSum = wrappingAdd(windowSum, wrappingMul(window.weight, window.toTime));
      weightTotal = wrappingAdd(weightTotal, window.weight);
    }
    if (!windowTerms_.empty()) {
      const auto byBreakpoint = [](const HingeTerm& a, const HingeTerm& b) { return a.breakpoint < b.breakpoint; };
      std::sort(windowTerms_.begin(), windowTerms_.end(), byBreakpoint);
      hingeTerms_.clear();  // taken up into hingeTermsNext_ already: free for the merge
      auto take = [&](const HingeTerm& term) {
        if (!hingeTerms_.empty() && hingeTerms_.back().breakpoint == term.breakpoint) {
          hingeTerms_.back().weight = wrappingAdd(hingeTerms_.back().weight, term.weight);
        } else {
          hingeTerms_.push_back(term);
        }
      };
      auto shifted = hingeTermsNext_.begin();
      for (const HingeTerm& term : windowTerms_) {
        for (; shifted != hingeTermsNext_.end() && shifted->breakpoint <= term.breakpoint; ++shifted) take(*shifted);
        take(term);
      }
      for (; shifted != hingeTermsNext_.end(); ++shifted) take(*shifted);
      std::swap(hingeTerms_, hingeTermsNext_);
    }

    Suffix& suffix = plan.suffixes[k];
    suffix.shift = shift;
    suffix.lastBreakpoint = lastBreakpoint;
    suffix.maxLoad = maxLoad;
    suffix.hingesBegin = static_cast<std::uint32_t>(plan.hinges.size());
    std::int64_t weightBefore = 0;
    std::int64_t weightedBefore = 0;
    for (const HingeTerm& term : hingeTermsNext_) {
      if (term.weight == 0) continue;  // weights that cancel out
      plan.hinges.push_back({term.breakpoint, weightBefore, weightedBefore});
      weightBefore = wrappingAdd(weightBefore, term.weight);
      weightedBefore = wrappingAdd(weightedBefore, wrappingMul(term.weight, term.breakpoint));
    }
    suffix.hingesEnd = static_cast<std::uint32_t>(plan.hinges.size());
    plan.hinges.push_back({std::numeric_limits<std::int64_t>::max(), weightBefore, weightedBefore});
    suffix.latenessBase = wrappingSub(weightedBefore, windowSum);
    std::swap(hingeTerms_, hingeTermsNext_);
    if (plan.hinges.size() > HingeBudget) {
      plan.suffixes.clear();
      plan.hinges.clear();
      return false;
    }
  }
  return true;
}

// The suffix's lateness at the plan's own arrival, and its slopes there: with
// no negative weight the lateness is convex, so each slope gives a line below it.
void TrialScoring::buildOwnArrivals(PlanData& plan) const {
  for (std::size_t k = 1; k < plan.suffixes.size() && k - 1 < plan.prefixLength; ++k) {
    Suffix& suffix = plan.suffixes[k];
    const std::int64_t arrival =
        plan.prefix[k - 1].eta + plan.stops[k - 1].serviceTime + plan.legs[k - 1].duration;
    const Hinge* first = plan.hinges.data() + suffix.hingesBegin;
    const Hinge* hinge = hingeAt(first, suffix.hingesEnd - suffix.hingesBegin + 1, arrival);
    suffix.ownArrival = arrival;
    suffix.ownLateness = suffixLateness(suffix, plan.hinges.data(), arrival);
    suffix.slopeBelow = hinge->weightBefore;
    suffix.slopeAbove = hinge->breakpoint == arrival ? hinge[1].weightBefore : hinge->weightBefore;
  }
}

void TrialScoring::prepareTrip(bool withPick, Node pickNode, Node dropNode) {
  if (tripKnown_ && tripWithPick_ == withPick && drop_.node == dropNode &&
      (!withPick || pick_.node == pickNode))
    return;
  tripKnown_ = true;
  tripWithPick_ = withPick;
  pick_ = withPick ? describe(pickNode) : Stop{};
  pickId_ = withPick ? nodeId(pickNode) : 0;
  drop_ = describe(dropNode);
  dropId_ = nodeId(dropNode);
  pickRow_ = withPick ? rowOf(pickNode) : RowView{};
  dropRow_ = rowOf(dropNode);
  pickToDrop_ = withPick ? readLeg(pickRow_, dropNode) : Leg{};
  // The legs into the trial nodes: their rows of the copy, read at every
  // plan's scattered nodes, which then hit the cache.
  auto toward = [&](std::uint32_t id) {
    return towardCopy_ && id < copyNodes_ ? towardCopy_.get() + std::size_t{id} * copyNodes_ : nullptr;
  };
  intoPick_ = withPick ? toward(pickId_) : nullptr;
  intoDrop_ = toward(dropId_);
  tripNonNegativeWeights_ = true;
  tripWeightSum_ = 0;
  tripToTimeMagnitude_ = 0;
  auto takeWindows = [&](const Stop& stop) {
    for (std::uint32_t w = stop.windowsBegin; w < stop.windowsEnd; ++w) {
      const StopWindow& window = windows_[w];
      tripNonNegativeWeights_ = tripNonNegativeWeights_ && window.weight >= 0;
      tripWeightSum_ = saturatingAdd(tripWeightSum_, magnitude(window.weight));
      tripToTimeMagnitude_ = std::max(tripToTimeMagnitude_, magnitude(window.toTime));
    }
  };
  if (withPick) takeWindows(pick_);
  takeWindows(drop_);
}

// The legs between the trial nodes and the plan's from their narrowed rows
// (into them: the transposed copy's); false where some leg is not there or
// too large for the copy, for the checked reading to settle.
bool TrialScoring::gatherFromCopy(PlanData& plan, bool withPick) const {
  if (intoDrop_ == nullptr || (withPick && intoPick_ == nullptr)) return false;
  const std::size_t length = plan.stops.size();
  plan.toDrop.resize(length);
  plan.fromDrop.resize(length);
  if (withPick) {
    plan.toPick.resize(length);
    plan.fromPick.resize(length);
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
      take(plan.toPick[x], intoPick_[id]);
      if (x >= 1) take(plan.fromPick[x], narrowLeg(pickRow_, node));
    }
    if (!withPick || x >= 1) take(plan.toDrop[x], intoDrop_[id]);
    if (x >= 1) take(plan.fromDrop[x], narrowLeg(dropRow_, node));
  }
  if (smallest == NoDuration) return false;  // some leg is missing or too large for the copy
  const std::uint64_t services = std::max(
      {plan.serviceMagnitude, magnitude(drop_.serviceTime), withPick ? magnitude(pick_.serviceTime) : 0});
  plan.tripLegMagnitude = saturatingAdd(services, std::max(magnitude(smallest), magnitude(largest)));
  plan.tripLegsInside = true;
  return true;
}

void TrialScoring::gatherChecked(PlanData& plan, bool withPick) {
  const std::size_t length = plan.stops.size();
  for (auto* legs : {&checkedToPick_, &checkedFromPick_, &checkedToDrop_, &checkedFromDrop_})
    legs->assign(length, Leg{});
  for (auto* durations : {&plan.toPick, &plan.fromPick, &plan.toDrop, &plan.fromDrop})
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
      take(x, checkedToPick_, plan.toPick, stop, readLeg(plan.rows[x], pick_.node));
      if (x >= 1) take(x, checkedFromPick_, plan.fromPick, pick_, readLeg(pickRow_, stop.node));
    }
    if (!withPick || x >= 1) take(x, checkedToDrop_, plan.toDrop, stop, readLeg(plan.rows[x], drop_.node));
    if (x >= 1) take(x, checkedFromDrop_, plan.fromDrop, drop_, readLeg(dropRow_, stop.node));
  }
  plan.tripLegMagnitude = largest;
  plan.tripLegsInside = inside;
}

bool TrialScoring::prepareLegs(PlanData& plan, bool withPick) {
  if (plan.shortcut && gatherFromCopy(plan, withPick) && shortcutHolds(plan, withPick)) return true;
  gatherChecked(plan, withPick);
  return shortcutHolds(plan, withPick);
}

// Bounds |eta| (and every arrival) along any trial's walk: the largest window
// start, plus L + 1 legs of the largest service and leg magnitude.
std::uint64_t TrialScoring::timeBound(const PlanData& plan, bool withPick) const {
  std::uint64_t time = std::max(plan.timeMagnitude, magnitude(drop_.maxFromTime));
  std::uint64_t leg = std::max(plan.legMagnitude, plan.tripLegMagnitude);
  if (withPick) {
    time = std::max(time, magnitude(pick_.maxFromTime));
    leg = std::max(leg, legMagnitude(pick_, pickToDrop_));
  }
  return saturatingAdd(time, saturatingMul(plan.stops.size() + 1, leg));
}

bool TrialScoring::shortcutHolds(const PlanData& plan, bool withPick) const {
  if (!plan.shortcut || !plan.tripLegsInside || !drop_.demandInside) return false;
  if (withPick && (!pick_.demandInside || pickToDrop_.status != LegStatus::Inside)) return false;
  std::uint64_t load = saturatingAdd(plan.loadMagnitude, magnitude(drop_.demand));
  if (withPick) load = saturatingAdd(load, magnitude(pick_.demand));
  return timeBound(plan, withPick) < MagnitudeLimit && load < MagnitudeLimit;
}

Error TrialScoring::scoreDrops(std::size_t courier, Node dropNode, std::vector<std::int64_t>& scores) {
  scores.clear();
  if (courierPlans_[courier] == NoPlan) return {};  // an empty plan offers no trial
  PlanData& plan = *planPool_[courierPlans_[courier]];
  prepareTrip(false, 0, dropNode);
  if (prepareLegs(plan, false)) {
    ++shortcuts_;
    shortcutDrops(plan, scores);
    return {};
  }
  ++replays_;
  return replayDrops(plan, scores);
}

Error TrialScoring::scorePickupsAndDrops(std::size_t courier, Node pickNode, Node dropNode,
                                         std::vector<std::int64_t>& scores) {
  scores.clear();
  if (courierPlans_[courier] == NoPlan) return {};  // an empty plan offers no trial
  PlanData& plan = *planPool_[courierPlans_[courier]];
  prepareTrip(true, pickNode, dropNode);
  if (prepareLegs(plan, true)) {
    ++shortcuts_;
    shortcutPickupsAndDrops(plan, scores);
    return {};
  }
  ++replays_;
  return replayPickupsAndDrops(plan, scores);
}

// ---- the shortcut: no read fails, so a stop of the prefix is a breach ----

// The score of a trial whose walk reached `last` in `state`, with the drop
// next and then the plan from stops[next] on (none when next == L).
std::int64_t TrialScoring::dropThenSuffix(const PlanData& plan, WalkState state, const Stop& last,
                                          std::int64_t legToDrop, std::size_t next) const {
  travel(state, last, legToDrop);
  arrive(state, drop_, windows_.data());
  if (load(state, drop_)) return MaxTimestampValue;
  if (next == plan.stops.size()) return finish(state, plan.startEta);
  const Suffix& suffix = plan.suffixes[next];
  if (state.room < suffix.maxLoad) return MaxTimestampValue;
  const std::int64_t arrival = state.eta + drop_.serviceTime + plan.fromDrop[next];
  const std::int64_t lastStart = suffix.shift + Max(arrival, suffix.lastBreakpoint);
  return wrappingAdd(wrappingAdd(state.lateness, suffixLateness(suffix, plan.hinges.data(), arrival)),
                     halve(lastStart - plan.startEta));
}

// State after the prefix n0..n(i-1) and the pickup; false on a breach there.
bool TrialScoring::throughPickup(const PlanData& plan, std::size_t i, WalkState& state) const {
  if (i - 1 >= plan.prefixLength) return false;
  state = plan.prefix[i - 1];
  travel(state, plan.stops[i - 1], plan.toPick[i - 1]);
  arrive(state, pick_, windows_.data());
  return !load(state, pick_);
}

void TrialScoring::shortcutDrops(const PlanData& plan, std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  scores.resize(length);
  for (std::size_t i = 1; i <= length; ++i) {
    scores[i - 1] = i - 1 >= plan.prefixLength
                        ? MaxTimestampValue
                        : dropThenSuffix(plan, plan.prefix[i - 1], plan.stops[i - 1], plan.toDrop[i - 1], i);
  }
}

void TrialScoring::shortcutRow(const PlanData& plan, std::size_t i, std::int64_t* out) const {
  const std::size_t length = plan.stops.size();
  WalkState middle;
  if (!throughPickup(plan, i, middle)) {
    std::fill_n(out, length + 1 - i, MaxTimestampValue);
    return;
  }
  const Stop* stops = plan.stops.data();
  const StopWindow* planWindows = windows_.data();
  *out++ = dropThenSuffix(plan, middle, pick_, pickToDrop_.duration, i);
  // The middle takes up node x = j-2 for the trials j = i+2 .. L+1.
  const Stop* last = &pick_;
  std::int64_t leg = i < length ? plan.fromPick[i] : 0;
  for (std::size_t x = i; x < length; ++x) {
    travel(middle, *last, leg);
    arrive(middle, stops[x], planWindows);
    if (load(middle, stops[x])) {
      std::fill_n(out, length - x, MaxTimestampValue);
      return;
    }
    *out++ = dropThenSuffix(plan, middle, stops[x], plan.toDrop[x], x + 1);
    last = &stops[x];
    if (x + 1 < length) leg = plan.legs[x].duration;
  }
}

void TrialScoring::shortcutPickupsAndDrops(const PlanData& plan, std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  scores.resize(length * (length + 1) / 2);
  std::int64_t* out = scores.data();
  for (std::size_t i = 1; i <= length; ++i) {
    shortcutRow(plan, i, out);
    out += length + 1 - i;
  }
}

// ---- pruning: rows of trials that provably lose ----
//
// With no negative weight, lateness grows with time at every node. If the
// drop never shortens the walk where it stands (for every pair a, b it may
// stand between: c(a, drop) + c(drop, b) >= c(a, b), c being service plus
// leg) and the leg into a final drop is not negative, each trial's walk
// reaches every node no earlier than the walk with the pickup alone, so that
// walk's time score (lateness plus half the elapsed time, loads aside) is at
// most every trial's of its row; with loads tested a trial scores that or
// MaxTimestampValue, so the smaller of the two is. The suffix's lateness is
// convex in the arrival, so the line through the plan's own arrival with the
// slope on the side of the pickup's arrival lies below it: an O(1) bound.
// Bounds prune only where every value is far from overflow, so differences
// compare as true values.

bool TrialScoring::pruningHolds(const PlanData& plan, std::int64_t currentPenalty) const {
  if (!plan.nonNegativeWeights || !tripNonNegativeWeights_) return false;
  if (magnitude(currentPenalty) >= PruningLimit) return false;
  const std::uint64_t weights = saturatingAdd(plan.weightSum, tripWeightSum_);
  const std::uint64_t span =
      saturatingAdd(timeBound(plan, true), std::max(plan.toTimeMagnitude, tripToTimeMagnitude_));
  return saturatingMul(weights, span) < PruningLimit;
}

// At most the time score of the walk with the pickup alone at i; `state` is after the pickup.
std::int64_t TrialScoring::pickupOnlyBound(const PlanData& plan, const WalkState& state,
                                           std::size_t i) const {
  if (i == plan.stops.size()) return finish(state, plan.startEta);
  const Suffix& suffix = plan.suffixes[i];
  const std::int64_t arrival = state.eta + pick_.serviceTime + plan.fromPick[i];
  const std::int64_t slope = arrival >= suffix.ownArrival ? suffix.slopeAbove : suffix.slopeBelow;
  const std::int64_t lateness = suffix.ownLateness + slope * (arrival - suffix.ownArrival);
  const std::int64_t lastStart = suffix.shift + Max(arrival, suffix.lastBreakpoint);
  return state.lateness + lateness + halve(lastStart - plan.startEta);
}

std::size_t TrialScoring::boundRows(PlanData& plan, std::int64_t currentPenalty, std::int64_t& smallest) {
  const std::size_t length = plan.stops.size();
  const Stop* stops = plan.stops.data();
  plan.rowBounds.resize(length);
  rowHolds_.resize(length + 1);
  // Row i needs the drop not to shorten between the pickup and n(i), between
  // n(x) and n(x+1) for x = i..L-2, nor to cost below 0 after n(L-1).
  const std::int64_t pickToDrop = pickToDrop_.duration;
  bool tailHolds = length < 2 || stops[length - 1].serviceTime + plan.toDrop[length - 1] >= 0;
  rowHolds_[length] = pick_.serviceTime + pickToDrop >= 0;
  for (std::size_t i = length - 1; i >= 1; --i) {
    if (i + 2 <= length) {
      tailHolds =
          tailHolds && plan.toDrop[i] + drop_.serviceTime + plan.fromDrop[i + 1] >= plan.legs[i].duration;
    }
    rowHolds_[i] = tailHolds && pickToDrop + drop_.serviceTime + plan.fromDrop[i] >= plan.fromPick[i];
  }
  std::size_t bestRow = 0;
  for (std::size_t i = 1; i <= length; ++i) {
    WalkState middle;
    std::int64_t rowBound = MaxTimestampValue;  // every trial of the row breaches
    if (throughPickup(plan, i, middle)) {
      rowBound = !rowHolds_[i] ? NoBound : pickupOnlyBound(plan, middle, i);
      if (withCapacities_ && rowBound != NoBound) rowBound = std::min(rowBound, MaxTimestampValue);
    }
    plan.rowBounds[i - 1] = rowBound;
    if (rowBound != NoBound && (bestRow == 0 || rowBound - currentPenalty < smallest)) {
      smallest = rowBound - currentPenalty;
      bestRow = i;
    }
  }
  return bestRow;
}

Error TrialScoring::bestPickupAndDrop(Node pickNode, Node dropNode,
                                      const std::vector<std::int64_t>& penalties, BestTrial& best) {
  best = BestTrial{};
  prepareTrip(true, pickNode, dropNode);
  const std::uint64_t pass = ++searchPasses_;
  // First pass: each plan's legs and mode, and the bounds of its rows, once
  // per shared plan, for the first courier that holds it.
  std::size_t probePlan = courierPlans_.size();
  std::size_t probeRow = 0;
  std::int64_t probeBound = 0;
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    PlanData& plan = *planPool_[courierPlans_[k]];
    if (plan.searchPass == pass) continue;
    if (deadline_.passed()) return std::string(DeadlinePassedText);
    plan.searchPass = pass;
    plan.searchCourier = k;
    plan.mode = !prepareLegs(plan, true)           ? PlanData::Mode::Replay
                : pruningHolds(plan, penalties[k]) ? PlanData::Mode::Pruned
                                                   : PlanData::Mode::Shortcut;
    if (plan.mode != PlanData::Mode::Pruned) continue;
    std::int64_t smallest = 0;
    const std::size_t row = boundRows(plan, penalties[k], smallest);
    if (row != 0 && (probeRow == 0 || smallest < probeBound)) {
      probePlan = k;
      probeRow = row;
      probeBound = smallest;
    }
  }
  // The row with the smallest bound holds a trial whose difference `bound`
  // the best cannot exceed; rows whose bound is above it cannot hold the best.
  bool bounded = false;
  std::int64_t bound = 0;
  if (probeRow != 0) {
    const PlanData& plan = *planPool_[courierPlans_[probePlan]];
    scores_.resize(plan.stops.size() + 1 - probeRow);
    shortcutRow(plan, probeRow, scores_.data());
    for (const std::int64_t score : scores_) {
      const std::int64_t difference = wrappingSub(score, penalties[probePlan]);
      if (!bounded || difference < bound) bound = difference;
      bounded = true;
    }
  }
  // Second pass, in the driver's order.
  for (std::size_t k = 0; k < courierPlans_.size(); ++k) {
    if (courierPlans_[k] == NoPlan) continue;
    PlanData& plan = *planPool_[courierPlans_[k]];
    const std::int64_t current = penalties[k];
    const std::size_t length = plan.stops.size();
    const bool shared = plan.searchCourier != k;
    // Every trial ties with the first holder's, which comes first.
    if (shared && penalties[plan.searchCourier] == current) continue;
    if (plan.mode == PlanData::Mode::Replay) {
      gatherChecked(plan, true);  // the first pass may have read other plans' since
      ++replays_;
      scores_.clear();
      if (Error error = replayPickupsAndDrops(plan, scores_)) return error;
      const std::int64_t* score = scores_.data();
      for (std::size_t i = 1; i <= length; ++i) {
        for (std::size_t j = i + 1; j <= length + 1; ++j) considerTrial(best, *score++, current, k, i, j);
      }
      continue;
    }
    ++shortcuts_;
    // The bounds were proven against the first holder's penalty.
    const bool pruned = plan.mode == PlanData::Mode::Pruned && !shared;
    for (std::size_t i = 1; i <= length; ++i) {
      if (deadline_.passed()) return std::string(DeadlinePassedText);
      if (pruned && plan.rowBounds[i - 1] != NoBound) {
        // True values: no trial of the row has a smaller difference than this.
        const std::int64_t difference = plan.rowBounds[i - 1] - current;
        if ((bounded && difference > bound) || (best.recorded && difference >= best.penaltyDiff)) {
          ++prunedRows_;
          continue;
        }
      }
      scores_.resize(length + 1 - i);
      shortcutRow(plan, i, scores_.data());
      for (std::size_t j = i + 1; j <= length + 1; ++j)
        considerTrial(best, scores_[j - i - 1], current, k, i, j);
    }
  }
  return {};
}

// ---- the replay: every read checked, in the order in which penalty reads ----

Error TrialScoring::replaySuffix(const PlanData& plan, WalkState state, const Stop& from, Leg entry,
                                 std::size_t k, std::int64_t& score) const {
  const StopWindow* windows = windows_.data();
  const Stop* previous = &from;
  Leg leg = entry;
  for (std::size_t p = k; p < plan.stops.size(); ++p) {
    const Stop& stop = plan.stops[p];
    if (leg.status != LegStatus::Inside) return legError(previous->node, stop.node, leg.status);
    travel(state, *previous, leg.duration);
    arrive(state, stop, windows);
    if (!stop.demandInside) return demandError(stop.node);
    if (load(state, stop)) {
      score = MaxTimestampValue;
      return {};
    }
    previous = &stop;
    if (p + 1 < plan.stops.size()) leg = plan.legs[p];
  }
  score = finish(state, plan.startEta);
  return {};
}

Error TrialScoring::replayDrops(const PlanData& plan, std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  const StopWindow* tripWindows = windows_.data();
  for (std::size_t i = 1; i <= length; ++i) {
    if (deadline_.passed()) return std::string(DeadlinePassedText);
    if (i - 1 >= plan.prefixLength) {
      if (!plan.prefixBreach) return plan.prefixError;
      scores.push_back(MaxTimestampValue);
      continue;
    }
    WalkState atDrop = plan.prefix[i - 1];
    const Stop& before = plan.stops[i - 1];
    const Leg& entry = checkedToDrop_[i - 1];
    if (entry.status != LegStatus::Inside) return legError(before.node, drop_.node, entry.status);
    travel(atDrop, before, entry.duration);
    arrive(atDrop, drop_, tripWindows);
    if (!drop_.demandInside) return demandError(drop_.node);
    if (load(atDrop, drop_)) {
      scores.push_back(MaxTimestampValue);
      continue;
    }
    if (i == length) {
      scores.push_back(finish(atDrop, plan.startEta));
      continue;
    }
    std::int64_t score = 0;
    if (Error error = replaySuffix(plan, atDrop, drop_, checkedFromDrop_[i], i, score)) return error;
    scores.push_back(score);
  }
  return {};
}

Error TrialScoring::replayPickupsAndDrops(const PlanData& plan, std::vector<std::int64_t>& scores) const {
  const std::size_t length = plan.stops.size();
  const Stop* stops = plan.stops.data();
  const StopWindow* planWindows = windows_.data();
  const StopWindow* tripWindows = windows_.data();
  for (std::size_t i = 1; i <= length; ++i) {
    if (deadline_.passed()) return std::string(DeadlinePassedText);
    const std::size_t trials = length + 1 - i;
    if (i - 1 >= plan.prefixLength) {
      if (!plan.prefixBreach) return plan.prefixError;
      scores.insert(scores.end(), trials, MaxTimestampValue);
      continue;
    }
    WalkState middle = plan.prefix[i - 1];
    const Leg& entry = checkedToPick_[i - 1];
    if (entry.status != LegStatus::Inside) return legError(stops[i - 1].node, pick_.node, entry.status);
    travel(middle, stops[i - 1], entry.duration);
    arrive(middle, pick_, tripWindows);
    if (!pick_.demandInside) return demandError(pick_.node);
    if (load(middle, pick_)) {
      scores.insert(scores.end(), trials, MaxTimestampValue);
      continue;
    }
    const Stop* last = &pick_;
    Leg legToDrop = pickToDrop_;
    for (std::size_t j = i + 1; j <= length + 1; ++j) {
      if (j > i + 1) {
        const std::size_t x = j - 2;
        const Leg leg = x == i ? checkedFromPick_[i] : plan.legs[x - 1];
        if (leg.status != LegStatus::Inside) return legError(last->node, stops[x].node, leg.status);
        travel(middle, *last, leg.duration);
        arrive(middle, stops[x], planWindows);
        if (!stops[x].demandInside) return demandError(stops[x].node);
        if (load(middle, stops[x])) {
          scores.insert(scores.end(), length + 2 - j, MaxTimestampValue);
          break;
        }
        last = &stops[x];
        legToDrop = checkedToDrop_[x];
      }
      WalkState atDrop = middle;
      if (legToDrop.status != LegStatus::Inside) return legError(last->node, drop_.node, legToDrop.status);
      travel(atDrop, *last, legToDrop.duration);
      arrive(atDrop, drop_, tripWindows);
      if (!drop_.demandInside) return demandError(drop_.node);
      if (load(atDrop, drop_)) {
        scores.push_back(MaxTimestampValue);
        continue;
      }
      if (j == length + 1) {
        scores.push_back(finish(atDrop, plan.startEta));
        continue;
      }
      std::int64_t score = 0;
      if (Error error = replaySuffix(plan, atDrop, drop_, checkedFromDrop_[j - 1], j - 1, score))
        return error;
      scores.push_back(score);
    }
  }
  return {};
}

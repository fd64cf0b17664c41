/*
 * Follows the list and matrix reads that planning would make on a decoded instance and reports
 * those that would fail, along with data that plans but looks unintended. Windows, matrix shape,
 * service times and deliveries are checked first, and the plan count then decides whether plans
 * exist to walk. The walk goes through the initial plans, the parcels under way and the deliveries
 * not started, in that order, growing sets of plan nodes instead of scoring every position. Each
 * finding names a Place, which is turned into a byte offset and a path. Nodes outside the matrix
 * are gathered during the walk and reported last.
 */
#include "explain/model_check.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "json/json_path.h"
#include "planner/messages.h"

namespace {

// The value a finding points at, resolved to a path and an offset only when
// the finding is kept.
enum class Source : std::uint8_t {
  Field,             // the field's value
  Start,             // starts[i]
  PreviousPlan,      // previous_plans[i]
  PreviousPlanNode,  // previous_plans[i][j]
  InProgress,        // deliveries_in_progress[i]
  InProgressCourier,
  InProgressDrop,
  NotStarted,  // deliveries_not_started[i]
  NotStartedPickup,
  NotStartedDrop,
  NodeWindow,   // node_time_windows[i], or its member j - 1 when j > 0
  StartWindow,  // start_time_windows[i], likewise
  DurationRow,  // car_duration_matrix[i]
};

// What i and j mean depends on the source. For Field, i is the number of the InstanceField; for
// the two window sources, j is 0 for the entry itself and m + 1 for its member m.
struct Place {
  Source source = Source::Field;
  std::size_t i = 0;
  std::size_t j = 0;
};

Place fieldPlace(InstanceField field) { return {Source::Field, static_cast<std::size_t>(field), 0}; }

// An absent value has no offset of its own, so the finding points at what encloses it.
std::size_t orElse(std::size_t offset, std::size_t fallback) {
  return offset == NoOffset ? fallback : offset;
}

// For lists whose elements are arrays of offsets; `part` picks the slot, with slot 0 the element
// as a whole. An index past the list and an absent value both give the fallback.
template <typename T>
std::size_t element(const std::vector<T>& list, std::size_t i, std::size_t part, std::size_t fallback) {
  if (i >= list.size()) return fallback;
  return orElse(list[i][part], fallback);
}

std::size_t element(const std::vector<std::size_t>& list, std::size_t i, std::size_t fallback) {
  return i < list.size() ? orElse(list[i], fallback) : fallback;
}

// Works outwards until a recorded offset is found: the value, its pair or list, the field, then 0
// for the document's start. For previous_plans[1][4] without an offset of its own this gives the
// offset of previous_plans[1], and failing that the one of previous_plans. FindingList needs an
// offset within the text, so NoOffset must not get out of here.
std::size_t offsetOf(const InstanceLocations& at, Place place) {
  auto field = [&](InstanceField f) { return orElse(at.field(f), 0); };
  switch (place.source) {
    case Source::Field:
      return orElse(at.fields[place.i], 0);
    case Source::Start:
      return element(at.starts, place.i, field(InstanceField::Starts));
    case Source::PreviousPlan:
      return element(at.previousPlans, place.i, field(InstanceField::PreviousPlans));
    case Source::PreviousPlanNode: {
      const std::size_t list = element(at.previousPlans, place.i, field(InstanceField::PreviousPlans));
      // The node offsets are a list of their own beside previousPlans, so its length is tested
      // before it is indexed.
      if (place.i >= at.previousPlanNodes.size()) return list;
      return element(at.previousPlanNodes[place.i], place.j, list);
    }
    case Source::InProgress:
    case Source::InProgressCourier:
    case Source::InProgressDrop: {
      const std::size_t pair =
          element(at.deliveriesInProgress, place.i, 0, field(InstanceField::DeliveriesInProgress));
      if (place.source == Source::InProgress) return pair;
      // Slots 1 and 2 hold the pair's first and second element, since slot 0 is the pair.
      return element(at.deliveriesInProgress, place.i, place.source == Source::InProgressCourier ? 1 : 2,
                     pair);
    }
    case Source::NotStarted:
    case Source::NotStartedPickup:
    case Source::NotStartedDrop: {
      const std::size_t pair =
          element(at.deliveriesNotStarted, place.i, 0, field(InstanceField::DeliveriesNotStarted));
      if (place.source == Source::NotStarted) return pair;
      return element(at.deliveriesNotStarted, place.i, place.source == Source::NotStartedPickup ? 1 : 2,
                     pair);
    }
    case Source::NodeWindow:
    case Source::StartWindow: {
      const bool node = place.source == Source::NodeWindow;
      const auto& windows = node ? at.nodeTimeWindows : at.startTimeWindows;
      const std::size_t entry =
          element(windows, place.i, 0,
                  field(node ? InstanceField::NodeTimeWindows : InstanceField::StartTimeWindows));
      // With j at 0 this reads the entry's own slot again, so one call serves both the entry and
      // its members.
      return element(windows, place.i, place.j, entry);
    }
    case Source::DurationRow:
      return element(at.durationRows, place.i, field(InstanceField::CarDurationMatrix));
  }
  return 0;
}

// Must cover the same sources as offsetOf, so that the path and the offset name the same value.
// The indexes here are those of the document: the courier of a pair is element 0 in the path,
// though its offset lies in slot 1.
std::string pathOf(Place place) {
  auto key = [](InstanceField field) { return std::string(InstanceKeys[static_cast<std::size_t>(field)]); };
  auto indexed = [](std::string path, std::size_t index) {
    appendPathIndex(path, index);
    return path;
  };
  switch (place.source) {
    case Source::Field:
      return std::string(InstanceKeys[place.i]);
    case Source::Start:
      return indexed(key(InstanceField::Starts), place.i);
    case Source::PreviousPlan:
      return indexed(key(InstanceField::PreviousPlans), place.i);
    case Source::PreviousPlanNode:
      return indexed(indexed(key(InstanceField::PreviousPlans), place.i), place.j);
    case Source::InProgress:
      return indexed(key(InstanceField::DeliveriesInProgress), place.i);
    case Source::InProgressCourier:
      return indexed(indexed(key(InstanceField::DeliveriesInProgress), place.i), 0);
    case Source::InProgressDrop:
      return indexed(indexed(key(InstanceField::DeliveriesInProgress), place.i), 1);
    case Source::NotStarted:
      return indexed(key(InstanceField::DeliveriesNotStarted), place.i);
    case Source::NotStartedPickup:
      return indexed(indexed(key(InstanceField::DeliveriesNotStarted), place.i), 0);
    case Source::NotStartedDrop:
      return indexed(indexed(key(InstanceField::DeliveriesNotStarted), place.i), 1);
    case Source::NodeWindow:
    case Source::StartWindow: {
      std::string path = indexed(key(place.source == Source::NodeWindow ? InstanceField::NodeTimeWindows
                                                                        : InstanceField::StartTimeWindows),
                                 place.i);
      if (place.j > 0) appendPathKey(path, WindowKeys[place.j - 1]);
      return path;
    }
    case Source::DurationRow:
      return indexed(key(InstanceField::CarDurationMatrix), place.i);
  }
  return {};
}

// The 1 skips the slot of the entry itself, as offsetOf and pathOf expect.
Place windowMember(Source list, std::size_t i, WindowField member) {
  return {list, i, 1 + static_cast<std::size_t>(member)};
}

// What a window costs at the least when no arrival there can be before
// `earliest` (its own from_time, or 0, where every clock starts at the
// earliest), as the explanation charges it: lateness times weight.
std::string lateAlwaysText(const TimeWindowConstraint& window, std::int64_t earliest) {
  // With earliest 100, to_time 40 and weight 3 the lateness is 60 and the cost 180. Callers pass
  // an earliest that is after to_time, so the lateness is positive. A to_time near the lowest
  // 64-bit value can overflow the subtraction, which the builtin reports instead of wrapping.
  std::int64_t lateness = 0;
  if (__builtin_sub_overflow(earliest, window.ToTime, &lateness)) {
    return ": every arrival there is late by more than 64 bits hold";
  }
  const std::string late = cat(": every arrival there is at least ", std::to_string(lateness), " s late");
  // Without a positive weight there is no least cost to name; the non-positive-weight warning
  // covers that case.
  if (window.Weight <= 0) return late;
  std::int64_t cost = 0;
  if (__builtin_mul_overflow(lateness, window.Weight, &cost)) {
    return cat(late, ", which costs more than 64 bits hold (weight ", std::to_string(window.Weight), ")");
  }
  return cat(late, ", which costs at least ", std::to_string(cost), " (weight ",
             std::to_string(window.Weight), ")");
}

// A set of plan nodes, as far as the trial walks read around them: the
// smallest and largest node (read as columns) and the shortest matrix row
// among them (read from); nodes without a row are reported on their own.
struct NodeSet {
  // least and most mean nothing until this is set, and the shortest row means nothing until anyRow
  // is.
  bool any = false;
  Node least = 0;
  Node most = 0;
  bool anyRow = false;
  std::size_t shortestRow = 0;
  Node shortestRowNode = 0;

  // Two ends and one row length stand for the whole set: a row that reaches both least and most
  // reaches every node between, and a column inside the shortest row is inside the longer ones.
  // Nodes 3, 7 and 5 with rows of 10, 6 and 10 entries give least 3, most 7 and shortest row 6 at
  // node 7, so column 6 fails there.
  void add(Node node, const std::vector<std::vector<double>>& matrix) {
    if (!any || node < least) least = node;
    if (!any || node > most) most = node;
    any = true;
    // A node without a row still counts as a column above, but lends no row length.
    if (!isIndexOf(node, matrix.size())) return;
    const std::size_t length = matrix[static_cast<std::size_t>(node)].size();
    // Strictly shorter, so that among equal rows the node added first is the one named.
    if (!anyRow || length < shortestRow) {
      shortestRow = length;
      shortestRowNode = node;
    }
    anyRow = true;
  }
};

// Keeps the value that put a node into a plan, so that an error found later about its row can
// still point there.
struct PlacedNode {
  Node node;
  Place place;
};

// Holds references only, so the VRP, the locations and the findings must outlive it. Its sets
// remember what has been reported, so one object serves one run.
class ModelCheck {
 public:
  ModelCheck(const VRP& vrp, const InstanceLocations& at, FindingList& findings)
      : vrp_(vrp),
        instance_(vrp.instance),
        at_(at),
        findings_(findings),
        matrix_(instance_.CarDurationMatrix) {}

  // The checks ahead of checkFleet need no plans and so run even when the plan count is out of
  // range. reportNodesOutsideMatrix has to come after checkReads, which collects the failed reads
  // it prints.
  void run() {
    checkWindows(Source::NodeWindow, instance_.NodeTimeWindows, "node_time_windows");
    checkWindows(Source::StartWindow, instance_.StartTimeWindows, "start_time_windows");
    checkMatrixShape();
    checkServiceTimes();
    checkDeliveries();
    if (!checkFleet()) return;
    checkReads();
    reportNodesOutsideMatrix();
  }

 private:
  // The offset is worked out at once because it decides whether the finding is kept; path and
  // message are built only then. Both callables run before add returns, so they may capture locals
  // by reference.
  template <typename Message>
  void report(Severity severity, std::string_view code, Place place, Message&& message) {
    findings_.add(
        severity, code, DocumentPart::Instance, offsetOf(at_, place), [&] { return pathOf(place); }, message);
  }

  void checkWindows(Source list, const std::vector<WindowEntry>& windows, std::string_view name) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (!windows[i]) {
        report(Severity::Error, "null-window", {list, i, 0}, [&] { return nullEntryText(name, i); });
        continue;
      }
      const TimeWindowConstraint& window = *windows[i];
      const std::string node = std::to_string(window.Node);
      const auto& located = list == Source::NodeWindow ? at_.nodeTimeWindows : at_.startTimeWindows;
      // Tells a member the document leaves out from one written with the default value, which the
      // decoded window cannot show.
      auto has = [&](WindowField member) {
        return i < located.size() && located[i][1 + static_cast<std::size_t>(member)] != NoOffset;
      };
      // An absent to_time is handled first, so the two branches after it speak only of values the
      // document states.
      if (!has(WindowField::ToTime)) {
        report(Severity::Warning, "window-without-to-time", {list, i, 0}, [&] {
          return cat("window of node ", node,
                     " has no to_time: it ends at 0, so every arrival there is late");
        });
      } else if (window.FromTime > 0 && window.FromTime > window.ToTime) {
        // A from_time of 100 with a to_time of 40 makes every arrival at least 60 late. This
        // branch needs a positive from_time, because with a lower one the earliest arrival is time
        // 0 and the next branch has to measure from there.
        report(Severity::Warning, "window-ends-before-start", windowMember(list, i, WindowField::ToTime),
               [&] {
                 return cat("window of node ", node, " ends (to_time ", std::to_string(window.ToTime),
                            ") before it starts (from_time ", std::to_string(window.FromTime), ")",
                            lateAlwaysText(window, window.FromTime));
               });
      } else if (window.ToTime < 0) {
        // A from_time of -5 with a to_time of -10 lands here, and the lateness is counted from 0:
        // it is 10, not 5.
        report(Severity::Warning, "window-ends-before-zero", windowMember(list, i, WindowField::ToTime), [&] {
          return cat("window of node ", node, " ends (to_time ", std::to_string(window.ToTime),
                     ") before time 0", lateAlwaysText(window, 0));
        });
      }
      if (window.Weight <= 0) {
        // This stands apart from the time checks, so one window can draw both warnings. A weight
        // the document leaves out has no place, and the entry is named instead.
        report(Severity::Warning, "non-positive-weight",
               has(WindowField::Weight) ? windowMember(list, i, WindowField::Weight) : Place{list, i, 0},
               [&] {
                 return cat("window of node ", node, " has weight ", std::to_string(window.Weight),
                            window.Weight == 0 ? ": lateness there costs nothing"
                                               : ": lateness there lowers the score");
               });
      }
      // hardness_ spans both window lists, so a hard node window and a soft start window of the
      // same node count as mixed too. The node enters mixedNodes_ only when the kinds differ,
      // which limits it to one warning: hard, soft, soft warns at the second window alone.
      const auto emplaced = hardness_.try_emplace(window.Node, window.IsHard, Place{list, i, 0});
      const auto first = emplaced.first;
      if (!emplaced.second && first->second.first != window.IsHard &&
          mixedNodes_.insert(window.Node).second) {
        report(Severity::Warning, "mixed-hard-soft",
               has(WindowField::IsHard) ? windowMember(list, i, WindowField::IsHard) : Place{list, i, 0},
               [&] {
                 return cat("node ", node, " has both hard and soft windows (the first at ",
                            pathOf(first->second.second), ")");
               });
      }
    }
  }

  void checkMatrixShape() {
    const std::size_t rows = matrix_.size();
    for (std::size_t i = 0; i < rows; ++i) {
      // Each row is measured against the number of rows, so with 4 rows a row of 3 or of 5 entries
      // is reported. This is only a warning, since a short row harms nothing until it is read
      // beyond its end; checkReads finds those reads.
      if (matrix_[i].size() == rows) continue;
      report(Severity::Warning, "matrix-not-square", {Source::DurationRow, i, 0}, [&] {
        return cat("car_duration_matrix row ", std::to_string(i), " holds ",
                   counted(matrix_[i].size(), "entry", "entries"), " for ", counted(rows, "row", "rows"));
      });
    }
  }

  void checkServiceTimes() {
    const std::pair<InstanceField, std::int64_t> times[] = {
        {InstanceField::PickupServiceTime, instance_.PickupServiceTime},
        {InstanceField::DropServiceTime, instance_.DropServiceTime}};
    for (const auto& entry : times) {
      const InstanceField field = entry.first;
      const std::int64_t time = entry.second;
      if (time >= 0) continue;
      report(Severity::Warning, "negative-service-time", fieldPlace(field), [&] {
        return cat(InstanceKeys[static_cast<std::size_t>(field)], " ", std::to_string(time), " is negative");
      });
    }
  }

  // `pickup` chooses which service time would be lost; when that time is 0 nothing is lost. The
  // node is recorded only after that test, so a node passed over as a pickup can still be reported
  // as a drop, and at most once in total.
  void checkServiceOf(Node node, bool pickup, Place place) {
    const std::int64_t time = pickup ? instance_.PickupServiceTime : instance_.DropServiceTime;
    if (time == 0 || vrp_.serviceTimeLookup.count(node) != 0) return;
    if (!withoutService_.insert(node).second) return;
    report(Severity::Warning, "node-without-service-time", place, [&] {
      return cat(pickup ? "pickup" : "drop", " node ", std::to_string(node),
                 " is in neither pickup_nodes nor drop_nodes: no service time is spent there");
    });
  }

  void checkDeliveries() {
    const std::pair<Source, const std::vector<DeliveryPair>*> lists[] = {
        {Source::NotStarted, &instance_.DeliveriesNotStarted},
        {Source::InProgress, &instance_.DeliveriesInProgress}};
    for (const auto& entry : lists) {
      const Source source = entry.first;
      const std::vector<DeliveryPair>* list = entry.second;
      const bool notStarted = source == Source::NotStarted;
      // Made afresh for each list, because the first number of a pair is a node in one and a
      // courier in the other. A pair at 1, 4 and 6 is reported at 4 and at 6, both times naming 1
      // as the first.
      std::map<DeliveryPair, std::size_t> seen;
      for (std::size_t i = 0; i < list->size(); ++i) {
        const DeliveryPair& pair = (*list)[i];
        const auto emplaced = seen.try_emplace(pair, i);
        const auto first = emplaced.first;
        if (!emplaced.second) {
          report(Severity::Warning, "duplicate-delivery", {source, i, 0}, [&] {
            return cat("delivery ", pairText(pair), " is listed twice (first at ",
                       pathOf({source, first->second, 0}), ")");
          });
        }
        // In a parcel under way pair[0] is a courier, so its equality with the drop node would
        // mean nothing.
        if (notStarted && pair[0] == pair[1]) {
          report(Severity::Warning, "pickup-is-drop", {source, i, 0},
                 [&] { return cat("delivery ", pairText(pair), " picks up and drops at the same node"); });
        }
        if (notStarted) checkServiceOf(pair[0], true, {Source::NotStartedPickup, i, 0});
        // The drop is pair[1] in both lists; only the place it is reported at differs.
        checkServiceOf(pair[1], false, {notStarted ? Source::NotStartedDrop : Source::InProgressDrop, i, 0});
      }
    }
  }

  // The limits crossed before planning, with the planner's texts; false when
  // the fleet itself is out of range, so that no plans exist to check.
  bool checkFleet() {
    const std::int64_t couriers = instance_.NumPlansToCreate;
    const Place count = fieldPlace(InstanceField::NumPlansToCreate);
    // Both bounds must hold before anything is sized by the count or the initial routes are
    // parsed.
    if (couriers < 0) {
      report(Severity::Error, "plan-count-out-of-range", count,
             [&] { return negativePlanCountText(couriers); });
      return false;
    }
    if (couriers > MaxPlansToCreate) {
      report(Severity::Error, "plan-count-out-of-range", count,
             [&] { return planCountAboveText(couriers, MaxPlansToCreate); });
      return false;
    }
    const auto fleet = static_cast<std::size_t>(couriers);
    if (instance_.Starts.size() > fleet) {
      // Points at the first start too many: with 5 starts for 3 couriers that is starts[3]. The
      // return value stays true for overlong lists, so the reads are still followed.
      report(Severity::Error, "too-many-starts", {Source::Start, fleet, 0},
             [&] { return startsBeyondFleetText(instance_.Starts.size(), fleet); });
    }
    const std::size_t lists = instance_.PreviousPlans.size();
    if (lists > fleet) {
      report(Severity::Error, "too-many-previous-plans", {Source::PreviousPlan, fleet, 0},
             [&] { return previousPlansBeyondFleetText(lists, fleet); });
    } else if (lists > 0 && lists < fleet) {
      // With 2 lists for 3 couriers none is used, the same rule as previousPlansTakenUp. No lists
      // at all is an ordinary input and draws no warning.
      report(Severity::Warning, "previous-plans-ignored", fieldPlace(InstanceField::PreviousPlans), [&] {
        return cat(previousPlansBeyondFleetText(lists, fleet),
                   ": none is taken up, though their nodes still count as planned");
      });
    }
    // Without capacities needDemand and the utilization check never look at these two lists, so
    // their content has no effect.
    if (instance_.CourierCapacities.empty()) {
      for (const InstanceField field : {InstanceField::StartUtilizations, InstanceField::NodeDemands}) {
        const bool given = field == InstanceField::StartUtilizations ? !instance_.StartUtilizations.empty()
                                                                     : !instance_.NodeDemands.empty();
        if (!given) continue;
        report(Severity::Warning, "unused-list", fieldPlace(field), [&] {
          return cat(InstanceKeys[static_cast<std::size_t>(field)],
                     " is read only with courier_capacities, which is empty");
        });
      }
    }
    return true;
  }

  bool hasRow(Node node) const { return isIndexOf(node, matrix_.size()); }
  // Does not test the node itself: hasRow must have held for it first.
  std::size_t rowLength(Node node) const { return matrix_[static_cast<std::size_t>(node)].size(); }

  // Each read below is true when it fails. A limit text is reported once,
  // at the first value that causes it: a node beyond the rows once per node;
  // an entry beyond a row once per column node when that node is the one
  // being placed, once per row node when that node's row is read, else once
  // per pair.
  enum class Blame { Column, Row, Pair };

  // A node beyond the rows fails every read of it, its own row and its
  // entry in every row: one error, at the first place that names it, with
  // the first read's limit text and the others it breaks. Reported once the
  // walks are followed, so that all their reads are known; the texts are
  // built only then.
  struct FailedRead {
    bool ownRow = false;  // its own row; else its entry in row `row`
    // Stays 0 when ownRow is set, so that two reads of the own row compare equal and are listed
    // once.
    Node row = 0;
    bool operator==(const FailedRead&) const = default;
  };
  struct NodeOutsideMatrix {
    Place place;
    std::vector<FailedRead> reads;  // the first one first
    bool more = false;              // beyond MaxListedReads
  };
  // Counts the first read too, so the text names at most seven after it.
  static constexpr std::size_t MaxListedReads = 8;

  // Only the first call for a node sets its place; later ones add reads. Repeated reads are
  // dropped before the limit is tested, so `more` means that a distinct read was left out.
  void failOutsideMatrix(Node node, Place place, FailedRead read) {
    auto [entry, fresh] = outsideMatrix_.try_emplace(node);
    NodeOutsideMatrix& outside = entry->second;
    if (fresh) {
      outsideOrder_.push_back(node);
      outside.place = place;
    }
    if (std::find(outside.reads.begin(), outside.reads.end(), read) != outside.reads.end()) return;
    if (outside.reads.size() >= MaxListedReads) {
      outside.more = true;
      return;
    }
    outside.reads.push_back(read);
  }

  void reportNodesOutsideMatrix() {
    // Goes by outsideOrder_ because an unordered_map has no dependable order of its own. Each
    // entry received a read when it was created, so front() exists.
    for (const Node node : outsideOrder_) {
      const NodeOutsideMatrix& outside = outsideMatrix_.at(node);
      report(Severity::Error, "node-outside-matrix", outside.place, [&] {
        const FailedRead& first = outside.reads.front();
        std::string text = first.ownRow ? nodeOutsideRowsText(node, matrix_.size())
                                        : nodeOutsideRowText(node, first.row, rowLength(first.row));
        if (outside.reads.size() < 2) return text;
        text += cat("; the node is outside the matrix (", counted(matrix_.size(), "row", "rows"),
                    "), which also fails the reads of ");
        for (std::size_t r = 1; r < outside.reads.size(); ++r) {
          // The last read is joined with "and" unless "and more" still follows. Three reads, of
          // which the first is named on its own, give "row 0 (...) and row 2 (...)".
          if (r > 1) text += r + 1 == outside.reads.size() && !outside.more ? " and " : ", ";
          const FailedRead& read = outside.reads[r];
          text += read.ownRow ? std::string("its own row")
                              : cat("row ", std::to_string(read.row), " (",
                                    counted(rowLength(read.row), "entry", "entries"), ")");
        }
        if (outside.more) text += " and more";
        return text;
      });
    }
  }

  // As with the other need functions, true means that the read fails, whether or not a new finding
  // was added.
  bool needRow(Node node, Place place) {
    if (hasRow(node)) return false;
    failOutsideMatrix(node, place, {true, 0});
    return true;
  }

  bool needEntry(Node row, Node column, Place place, Blame blame) {
    // A missing row is no failure of this read: the caller tests that row with needRow, and
    // reporting it here as well would count one cause twice.
    if (!hasRow(row) || isIndexOf(column, rowLength(row))) return false;
    // With 5 rows and 4 entries in row 2, column 4 is a short row and reported below, while column
    // 7 is outside the whole matrix and goes into that node's single error.
    if (!hasRow(column)) {
      failOutsideMatrix(column, place, {false, row});
      return true;
    }
    // Only the set that belongs to the blame is touched, so a column reported once stays quiet for
    // later rows, and a row for later columns.
    const bool first = blame == Blame::Column ? outsideColumns_.insert(column).second
                       : blame == Blame::Row  ? outsideRows_.insert(row).second
                                              : true;
    // A pair already reported under another blame is not repeated. The result is true even when
    // nothing is reported, because the caller must still leave the delivery out.
    if (first && outsideEntries_.insert({row, column}).second) {
      report(Severity::Error, "node-outside-row", place,
             [&] { return nodeOutsideRowText(column, row, rowLength(row)); });
    }
    return true;
  }

  // Where a list read with courier_capacities is left out: its own key when
  // the document holds it (empty), else courier_capacities.
  Place missingListPlace(InstanceField field) const {
    return at_.field(field) != NoOffset ? fieldPlace(field) : fieldPlace(InstanceField::CourierCapacities);
  }

  bool needDemand(Node node, Place place) {
    // Demands are read only with capacities, so without them no node can fail here.
    if (!withCapacities_ || isIndexOf(node, instance_.NodeDemands.size())) return false;
    if (instance_.NodeDemands.empty()) {
      // Every demand read fails for one cause: one error naming the list.
      if (!demandsMissingReported_) {
        demandsMissingReported_ = true;
        report(Severity::Error, "missing-list", missingListPlace(InstanceField::NodeDemands), [&] {
          return cat(nodeOutsideText("node_demands", node, 0),
                     ": node_demands is missing beside courier_capacities, so every node's demand is read "
                     "beyond it");
        });
      }
      return true;
    }
    // One error per node, however many plans or deliveries name it; each later call still returns
    // true.
    if (missingDemands_.insert(node).second) {
      report(Severity::Error, "node-outside-demands", place,
             [&] { return nodeOutsideText("node_demands", node, instance_.NodeDemands.size()); });
    }
    return true;
  }

  // Rows of every node of `from` read at `column`, the node being placed; the
  // planner's first trial reads the row of `first`, so that one is named when
  // it fails.
  bool needColumn(const NodeSet& from, Node column, std::optional<Node> first, Place place) {
    // Comes before the shortest row so that the error names the row the planner meets first, even
    // when another is shorter still.
    if (first && hasRow(*first) && !isIndexOf(column, rowLength(*first)))
      return needEntry(*first, column, place, Blame::Column);
    // A column inside the shortest row is inside the row of every node in the set that has one, so
    // a single comparison settles them all.
    if (from.anyRow && !isIndexOf(column, from.shortestRow))
      return needEntry(from.shortestRowNode, column, place, Blame::Column);
    return false;
  }

  // The row of `row`, the node being placed, read at every node of `to`.
  bool needColumns(Node row, const NodeSet& to, Place place) {
    if (!to.any || !hasRow(row)) return false;
    // Both ends are read before the results are joined, because || between the calls would skip
    // the second and lose a read that belongs in a node's error.
    const bool most = needEntry(row, to.most, place, Blame::Row);
    const bool least = needEntry(row, to.least, place, Blame::Row);
    return most || least;
  }

  // The last node of a plan has its row read only once something is placed behind it. With 3 rows
  // of 6 entries, node 4 can be reached as a last stop but has no row to leave by. The result is
  // ignored, because such a node is already in the plan and is no fault of the delivery being
  // tried.
  void flushRows(std::vector<PlacedNode>& pending) {
    for (const PlacedNode& placed : pending) needRow(placed.node, placed.place);
    pending.clear();
  }

  struct PlanState {
    std::size_t length = 0;
    NodeSet all;
    NodeSet nonFirst;                     // every node but the first: those a trial can put a node before
    std::vector<PlacedNode> pendingRows;  // nodes no walk has left yet
  };

  // `first` marks the node that opens a plan. Nothing is placed before it, so no trial reads its
  // column from a newly placed node and it stays out of nonFirst.
  void addToPlan(PlanState& plan, Node node, bool first) {
    plan.all.add(node, matrix_);
    if (!first) plan.nonFirst.add(node, matrix_);
    ++plan.length;
  }

  void checkReads() {
    // Has to be set before the first needDemand call, which reads it.
    withCapacities_ = !instance_.CourierCapacities.empty();
    const std::vector<Plan> plans = vrp_.parseInitialRoutes();

    // Where each initial plan's nodes come from.
    auto placeOf = [&](std::size_t courier, std::size_t position) {
      const bool hasStart = courier < instance_.Starts.size();
      if (hasStart && position == 0) return Place{Source::Start, courier, 0};
      // A start takes position 0 and shifts the previous plan by one: position 3 is
      // previous_plans[k][2] with a start and previous_plans[k][3] without.
      return Place{Source::PreviousPlanNode, courier, position - (hasStart ? 1 : 0)};
    };

    // The initial scoring of every plan, then the whole fleet as the trials see it.
    PlanState fleet;
    std::optional<Node> firstNode;  // of the first plan that holds a node
    // The sets of single couriers, made on the first parcel under way that names them; `fleet` is
    // the union over all plans.
    std::unordered_map<std::size_t, PlanState> couriers;
    bool capacitiesShort = false;
    bool utilizationsShort = false;
    std::size_t emptyPlans = 0;
    std::size_t firstEmpty = 0;
    std::size_t lastEmpty = 0;
    for (std::size_t k = 0; k < plans.size(); ++k) {
      const Plan& plan = plans[k];
      if (plan.empty()) {
        if (emptyPlans++ == 0) firstEmpty = k;
        lastEmpty = k;
        continue;
      }
      if (!firstNode) firstNode = plan[0];
      const auto courier = static_cast<std::int64_t>(k);
      // Couriers come in rising order, so once one is beyond the list the later ones are too, and
      // the first stands for them. Empty plans were skipped above, so a courier without nodes
      // causes no error.
      if (withCapacities_ && !capacitiesShort && !isIndexOf(courier, instance_.CourierCapacities.size())) {
        capacitiesShort = true;
        report(Severity::Error, "courier-outside-capacities", fieldPlace(InstanceField::CourierCapacities),
               [&] {
                 return courierOutsideText("courier_capacities", courier, instance_.CourierCapacities.size());
               });
      }
      if (withCapacities_ && !utilizationsShort && !isIndexOf(courier, instance_.StartUtilizations.size())) {
        utilizationsShort = true;
        const bool missing = instance_.StartUtilizations.empty();
        report(Severity::Error, missing ? "missing-list" : "courier-outside-utilizations",
               missingListPlace(InstanceField::StartUtilizations), [&] {
                 const std::string text =
                     courierOutsideText("start_utilizations", courier, instance_.StartUtilizations.size());
                 return missing ? cat(text, ": start_utilizations is missing beside courier_capacities")
                                : text;
               });
      }
      for (std::size_t m = 0; m < plan.size(); ++m) {
        needDemand(plan[m], placeOf(k, m));
        // Scoring leaves every node but the last. For the plan 4, 2, 9 it reads the rows of 4 and
        // 2 and the entries 4 to 2 and 2 to 9; the row of 9 waits in pendingRows.
        if (m + 1 < plan.size()) {
          needRow(plan[m], placeOf(k, m));
          needEntry(plan[m], plan[m + 1], placeOf(k, m + 1), Blame::Pair);
        }
        addToPlan(fleet, plan[m], m == 0);
      }
      fleet.pendingRows.push_back({plan.back(), placeOf(k, plan.size() - 1)});
      if (plan.size() >= 2) longPlan_ = true;
    }
    if (emptyPlans > 0) {
      const Place place = at_.field(InstanceField::Starts) != NoOffset
                              ? fieldPlace(InstanceField::Starts)
                              : fieldPlace(InstanceField::NumPlansToCreate);
      report(Severity::Warning, "courier-without-start", place, [&] {
        if (emptyPlans == 1) {
          return cat("courier ", std::to_string(firstEmpty),
                     " has no start node and no previous plan: its plan stays empty");
        }
        // The couriers form one run when the span equals the count: first 2, last 4 and three
        // empty give "couriers 2 to 4", while first 2, last 6 and three empty give "3 couriers
        // from courier 2 on".
        const std::string which = lastEmpty - firstEmpty + 1 == emptyPlans
                                      ? cat("couriers ", std::to_string(firstEmpty),
                                            emptyPlans == 2 ? " and " : " to ", std::to_string(lastEmpty))
                                      : cat(std::to_string(emptyPlans), " couriers from courier ",
                                            std::to_string(firstEmpty), " on");
        return cat(which, " have no start node and no previous plan: their plans stay empty");
      });
    }

    // Parcels under way: each drop tried at every position of its courier's plan.
    for (const std::size_t t : placedDeliveries(vrp_, instance_.DeliveriesInProgress)) {
      const DeliveryPair& delivery = instance_.DeliveriesInProgress[t];
      const Place drop{Source::InProgressDrop, t, 0};
      if (!isIndexOf(delivery[0], plans.size())) {
        report(Severity::Error, "courier-outside-plans", {Source::InProgressCourier, t, 0},
               [&] { return inProgressCourierOutsideText(delivery, plans.size()); });
        continue;
      }
      const auto k = static_cast<std::size_t>(delivery[0]);
      if (plans[k].empty()) {
        report(Severity::Error, "no-assignment", {Source::InProgressCourier, t, 0},
               [&] { return noDropPositionText(k, delivery); });
        continue;
      }
      // The state starts from the courier's initial plan and then keeps the drops added by earlier
      // parcels, so it is filled only when fresh.
      auto [state, fresh] = couriers.try_emplace(k);
      PlanState& plan = state->second;
      if (fresh) {
        for (std::size_t m = 0; m < plans[k].size(); ++m) addToPlan(plan, plans[k][m], m == 0);
        plan.pendingRows.push_back({plans[k].back(), placeOf(k, plans[k].size() - 1)});
      }
      // Trying this drop behind the last node is the first read of that node's row.
      flushRows(plan.pendingRows);
      bool fails = needDemand(delivery[1], drop);
      // The |= evaluates every check, so one delivery can report several causes; a short-circuit
      // would stop at the first.
      fails |= needColumn(plan.all, delivery[1], plans[k][0], drop);
      // In a plan of one node the drop can only go last and its row is not read. From two nodes on
      // it can also go before a later node, which reads its row at that node.
      if (plan.length >= 2) {
        fails |= needRow(delivery[1], drop);
        fails |= needColumns(delivery[1], plan.nonFirst, drop);
      }
      // A delivery the planner would fail on is never placed: later trials
      // see the plans without it.
      if (fails) continue;
      addToPlan(plan, delivery[1], false);
      plan.pendingRows.push_back({delivery[1], drop});
      // The drop joins the fleet as well, because the deliveries not started are tried in every
      // plan. Its pending row is kept in both states; a repeated own-row read is listed once.
      addToPlan(fleet, delivery[1], false);
      fleet.pendingRows.push_back({delivery[1], drop});
      longPlan_ = true;
    }

    // Deliveries not started: every plan, every pickup position, every drop after it.
    for (const std::size_t t : placedDeliveries(vrp_, instance_.DeliveriesNotStarted)) {
      const DeliveryPair& delivery = instance_.DeliveriesNotStarted[t];
      // With no node in any plan each remaining delivery would fail for the same reason, so the
      // first is reported and the loop ends. Parcels under way cannot change this, since they
      // enter only plans that already hold a node.
      if (!firstNode) {
        report(Severity::Error, "no-assignment", {Source::NotStarted, t, 0},
               [&] { return noPlanToPlaceText(delivery); });
        break;
      }
      const Place pickup{Source::NotStartedPickup, t, 0};
      const Place drop{Source::NotStartedDrop, t, 0};
      // The pickup is tried behind the end of each plan, so the rows of the last nodes are read
      // now, even if this delivery then fails.
      flushRows(fleet.pendingRows);
      bool fails = needDemand(delivery[0], pickup);
      fails |= needDemand(delivery[1], drop);
      fails |= needColumn(fleet.all, delivery[0], firstNode, pickup);  // plan node -> pickup
      fails |= needRow(delivery[0], pickup);
      fails |= needEntry(delivery[0], delivery[1], drop, Blame::Pair);       // pickup -> drop
      fails |= needColumns(delivery[0], fleet.nonFirst, pickup);             // pickup -> plan node
      // The drop comes after the pickup, so a plan node right before it lies behind the pickup and
      // cannot be the plan's first. That is why nonFirst serves here and the whole fleet for the
      // pickup.
      fails |= needColumn(fleet.nonFirst, delivery[1], std::nullopt, drop);  // plan node -> drop
      // While no plan holds two nodes, the pickup follows the only node and the drop ends the
      // plan, so the drop's row is not read.
      if (longPlan_) {
        fails |= needRow(delivery[1], drop);
        fails |= needColumns(delivery[1], fleet.nonFirst, drop);  // drop -> plan node
      }
      if (fails) continue;
      // The trials alone do not tell which plan takes the delivery, so both nodes join the union.
      // Only the drop is pending, as the pickup's row has been tested above.
      addToPlan(fleet, delivery[0], false);
      addToPlan(fleet, delivery[1], false);
      fleet.pendingRows.push_back({delivery[1], drop});
      longPlan_ = true;
    }
  }

  const VRP& vrp_;
  const VehicleRoutingProblemInstance& instance_;
  const InstanceLocations& at_;
  FindingList& findings_;
  const std::vector<std::vector<double>>& matrix_;
  bool withCapacities_ = false;
  bool longPlan_ = false;  // some plan holds two nodes or more
  // Each limit text once, at the first value that causes it.
  std::unordered_map<Node, NodeOutsideMatrix> outsideMatrix_;
  std::vector<Node> outsideOrder_;  // the keys of outsideMatrix_ in the order found
  bool demandsMissingReported_ = false;
  std::unordered_set<Node> missingDemands_;
  std::unordered_set<Node> outsideColumns_;
  std::unordered_set<Node> outsideRows_;
  // Row first, then column; shared by the three kinds of blame.
  std::set<std::pair<Node, Node>> outsideEntries_;
  std::unordered_set<Node> withoutService_;
  std::unordered_map<Node, std::pair<bool, Place>> hardness_;  // a node's first window: hard, and where
  std::unordered_set<Node> mixedNodes_;
};

}  // namespace

// The same range that checkFleet accepts, both ends included, so a count of 0 passes.
bool planCountInRange(const VehicleRoutingProblemInstance& instance) {
  return instance.NumPlansToCreate >= 0 && instance.NumPlansToCreate <= MaxPlansToCreate;
}

// The sign is tested before the cast, which would turn -1 into a huge number. With 3 couriers, 2
// lists give false and 3 give true.
bool previousPlansTakenUp(const VehicleRoutingProblemInstance& instance) {
  return instance.NumPlansToCreate >= 0 &&
         instance.PreviousPlans.size() >= static_cast<std::uint64_t>(instance.NumPlansToCreate);
}

// Returns indexes into `deliveries`, not pairs, so that callers can still point at the element in
// the document. A delivery whose drop node is already planned is left out.
std::vector<std::size_t> placedDeliveries(const VRP& vrp, const std::vector<DeliveryPair>& deliveries) {
  // The driver's own selection and order (planner/insertion_heuristics.cpp):
  // drop node not planned; by the drop node's latest window start, 0 last, stable.
  struct Keyed {
    std::int64_t key;
    std::size_t index;
  };
  std::vector<Keyed> selected;
  std::unordered_map<Node, std::int64_t> keys;
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    const Node drop = deliveries[i][1];
    if (vrp.plannedNodes.find(drop) != vrp.plannedNodes.end()) continue;
    // Keeps the key per drop node, so deliveries that share one work out maxFromTime once and are
    // sure to sort as equals.
    auto [key, added] = keys.try_emplace(drop, 0);
    if (added) key->second = vrp.maxFromTime(drop);
    selected.push_back({key->second, i});
  }
  // Keys 0, 50, 20, 0 give the order 2, 1, 0, 3: the windowed drops by rising start, then those
  // with key 0 as listed. Equal keys compare false both ways, which sorting requires, and the
  // stable sort keeps their order.
  std::stable_sort(selected.begin(), selected.end(), [](const Keyed& p, const Keyed& q) {
    return p.key != 0 && (q.key == 0 || p.key < q.key);
  });
  std::vector<std::size_t> order;
  order.reserve(selected.size());
  for (const Keyed& keyed : selected) order.push_back(keyed.index);
  return order;
}

// The locations must come from the same document as the VRP, because both are read by the same
// indexes. A new ModelCheck for each call starts with nothing marked as reported.
void checkModel(const VRP& vrp, const InstanceLocations& locations, FindingList& findings) {
  ModelCheck(vrp, locations, findings).run();
}

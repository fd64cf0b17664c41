/*
 * Checks a solution document and adds what it finds to a FindingList, with byte offsets and JSON
 * paths that point into the text. SolutionPass walks the raw JSON first, warning about odd keys
 * and recording where the plans and nodes lie and where the first unfit value is. checkSolution
 * then decodes the same text separately; a decoding error is reported at the place the pass
 * recorded, and checking ends there. With a decoded solution and a problem instance, SolutionCheck
 * compares plans with couriers, starts, previous plans, time windows, capacity and deliveries. It
 * uses the recorded offsets throughout, so the pass has to run first and outlive the check.
 */
#include "explain/solution_check.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "documents/solution_reader.h"
#include "explain/model_check.h"
#include "explain/plan_explanation.h"
#include "json/json_path.h"
#include "json/json_reader.h"
#include "planner/messages.h"

namespace {

constexpr DocumentPart Part = DocumentPart::Solution;

// Where the plans lie in the solution document.
struct SolutionLocations {
  // Stays NoOffset until a plans key is read; lookups then fall back to offset 0, the start of the
  // document.
  std::size_t plans = NoOffset;
  std::vector<std::size_t> planOffsets;
  std::vector<std::vector<std::size_t>> nodeOffsets;

  // Falls back step by step: the plan's own offset, else that of the plans value, else 0. A
  // finding about a plan the text does not hold thus still gets a usable place.
  std::size_t plan(std::size_t k) const {
    if (k < planOffsets.size()) return planOffsets[k];
    return plans == NoOffset ? 0 : plans;
  }
  // A position with no recorded node, such as one in an empty plan, resolves to the plan's offset.
  std::size_t node(std::size_t k, std::size_t position) const {
    if (k < nodeOffsets.size() && position < nodeOffsets[k].size()) return nodeOffsets[k][position];
    return plan(k);
  }
};

std::string planPath(std::size_t k) {
  std::string path = "plans";
  appendPathIndex(path, k);
  return path;
}

std::string nodePath(std::size_t k, std::size_t position) {
  std::string path = planPath(k);
  appendPathIndex(path, position);
  return path;
}

// The key as a JSON string for messages. Keys over 64 bytes are cut, so a 65-byte key shows as its
// first 32 bytes and "...", which keeps a huge key from flooding the finding.
std::string quoted(std::string_view key) {
  std::string out;
  appendJsonString(out, key.size() <= 64 ? std::string(key) : cat(key.substr(0, 32), "..."));
  return out;
}

// The solution's text walked as the solution reader walks it
// (documents/solution_reader.cpp): the same members read, the same values
// refused, so the first refusal found here is the one its message names.
class SolutionPass {
 public:
  SolutionPass(const char* text, FindingList& findings) : reader_(text), findings_(findings) {}

  void run() {
    const JsonKind kind = peekValue("");
    if (kind == JsonKind::Object) {
      readSolution();
    } else {
      refuse(kind);
    }
    reader_.finish();
  }

  bool malformed() const { return reader_.failed(); }
  std::size_t malformedOffset() const { return reader_.errorOffset(); }
  const std::string& lastPath() const { return lastPath_; }
  bool refused() const { return refused_; }
  std::size_t refusedOffset() const { return refusedOffset_; }
  const std::string& refusedPath() const { return refusedPath_; }
  const SolutionLocations& locations() const { return locations_; }

 private:
  // Notes the offset and path of the value ahead before anything consumes it. noteRefusal copies
  // this pair, and lastPath names the place of a syntax error, so call this before reading or
  // skipping a value.
  JsonKind peekValue(std::string path) {
    const JsonKind kind = reader_.peek();
    valueOffset_ = reader_.offset();
    lastPath_ = std::move(path);
    return kind;
  }

  // The value ahead does not fit: the first such one is noted, then it is skipped.
  void refuse(JsonKind kind) {
    // With no value ahead there is nothing to skip or to note.
    if (kind == JsonKind::None) return;
    if (kind == JsonKind::Number) {
      JsonNumber number;
      // A value that cannot be read to its end is not noted as a refusal; the same holds for a
      // failed skip below.
      if (!reader_.readNumber(number)) return;
    } else if (!reader_.skipValue()) {
      return;
    }
    noteRefusal();
  }

  // Keeps only the first refusal, because the decoder's single message is paired with it. It
  // relies on valueOffset_ and lastPath_ still describing the refused value.
  void noteRefusal() {
    if (refused_) return;
    refused_ = true;
    refusedOffset_ = valueOffset_;
    refusedPath_ = lastPath_;
  }

  void readSolution() {
    bool seenPlans = false;
    for (bool more = reader_.enterObject(); more; more = reader_.nextMember()) {
      const std::size_t keyOffset = reader_.offset();
      std::string_view key;
      if (!reader_.readKey(key)) return;
      std::string path;
      // The path is shortened for long keys just as the quoted key is, but without the dots.
      appendPathKey(path, key.size() <= 64 ? key : key.substr(0, 32));
      // Another spelling such as "Plans" is still read as the plans, with a warning; etas and etds
      // are matched exactly, so "ETAs" counts as unknown.
      const bool plans = key == "plans" || equalIgnoringAsciiCase(key, "plans");
      if (plans && key != "plans") {
        findings_.add(
            Severity::Warning, "solution-case-insensitive-key", Part, keyOffset,
            [] { return std::string("plans"); },
            [&] { return cat("key ", quoted(key), " matches \"plans\" only when case is ignored"); });
      } else if (!plans && key != "etas" && key != "etds") {
        findings_.add(
            Severity::Warning, "solution-unknown-key", Part, keyOffset, [&] { return path; },
            [&] { return cat("unknown key ", quoted(key), " is skipped"); });
      }
      if (plans) {
        // Spellings that differ only in case count as the same key here, so "plans" followed by
        // "Plans" is a repeat.
        if (seenPlans) {
          findings_.add(
              Severity::Warning, "solution-repeated-key", Part, keyOffset,
              [] { return std::string("plans"); },
              [] {
                return std::string("key \"plans\" is repeated: the later plans replace the earlier ones");
              });
        }
        seenPlans = true;
        readPlans();
      } else {
        // Peeking first makes lastPath_ name this member if its value turns out to be malformed.
        peekValue(path);
        reader_.skipValue();
      }
    }
  }

  void readPlans() {
    const JsonKind kind = peekValue("plans");
    // A repeated key starts from empty locations, so the offsets describe the last plans value. An
    // earlier refusal stays noted.
    locations_ = SolutionLocations{};
    locations_.plans = valueOffset_;
    // A null is accepted as a value without plans, not refused; readPlan treats a null plan the
    // same way.
    if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind);
      return;
    }
    std::size_t k = 0;
    for (bool more = reader_.enterArray(); more; more = reader_.nextElement(), ++k) readPlan(k);
  }

  void readPlan(std::size_t k) {
    const JsonKind kind = peekValue(planPath(k));
    // Both lists grow by one here whatever kind the plan is, so index k means the same plan in
    // each, even after a null or refused plan.
    locations_.planOffsets.push_back(valueOffset_);
    std::vector<std::size_t>& nodes = locations_.nodeOffsets.emplace_back();
    if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind);
      return;
    }
    std::size_t position = 0;
    // The position advances over refused elements too, so paths keep the true array index, while
    // nodes receives an offset only for accepted numbers. The two agree as long as nothing in the
    // plan was refused.
    for (bool more = reader_.enterArray(); more; more = reader_.nextElement(), ++position) {
      const JsonKind element = peekValue(nodePath(k, position));
      if (element != JsonKind::Number) {
        refuse(element);
        continue;
      }
      JsonNumber number;
      Node node = 0;
      if (!reader_.readNumber(number)) continue;
      // A well-formed number that does not convert to a 64-bit integer is a refusal, not a syntax
      // error.
      if (numberToInt64(number, node)) {
        nodes.push_back(valueOffset_);
      } else {
        noteRefusal();
      }
    }
  }

  JsonReader reader_;
  FindingList& findings_;
  SolutionLocations locations_;
  // Place of the value last peeked, together with lastPath_.
  std::size_t valueOffset_ = 0;
  std::string lastPath_;
  bool refused_ = false;
  std::size_t refusedOffset_ = 0;
  std::string refusedPath_;
};

// Where a node lies in the plans: plan and position, in document order.
struct Occurrence {
  std::size_t plan;
  std::size_t position;
};

// Checks decoded plans against the instance. It keeps references to its arguments, which must
// outlive it, and gathers occurrences and spans as it goes, so an object is meant for a single
// run.
class SolutionCheck {
 public:
  SolutionCheck(const VRP& vrp, const std::vector<Plan>& plans, const SolutionLocations& at,
                FindingList& findings)
      : vrp_(vrp), instance_(vrp.instance), plans_(plans), at_(at), findings_(findings) {}

  // The order matters: the loop fills occurrences_ for checkCounts, and collectSpans must come
  // before the two delivery checks, which look nodes up in spans_.
  void run() {
    const auto couriers = static_cast<std::size_t>(instance_.NumPlansToCreate);
    if (plans_.size() != couriers) {
      report(
          Severity::Error, "solution-plan-count", at_.plans == NoOffset ? 0 : at_.plans,
          [] { return std::string("plans"); },
          [&] {
            return cat("solution document holds ", counted(plans_.size(), "plan", "plans"), " for ",
                       counted(couriers, "courier", "couriers"));
          });
    }
    // With 3 plans for 5 couriers, plans 0 to 2 are checked; with 5 plans for 3 couriers, the last
    // two are left out. The count mismatch itself has been reported above.
    checked_ = std::min(plans_.size(), couriers);
    initial_ = vrp_.parseInitialRoutes();
    for (std::size_t k = 0; k < checked_; ++k) {
      checkStart(k);
      checkPreviousPlan(k);
      checkWalk(k);
      // Plans and positions are visited in ascending order, so each node's list is in document
      // order; checkCounts depends on that to find the first excess visit.
      for (std::size_t m = 0; m < plans_[k].size(); ++m) occurrences_[plans_[k][m]].push_back({k, m});
    }
    checkCounts();
    collectSpans();
    checkParcelsUnderWay();
    checkDeliveriesNotStarted();
  }

 private:
  // Path and message are passed as callables rather than finished strings.
  template <typename Path, typename Message>
  void report(Severity severity, std::string_view code, std::size_t offset, Path&& path, Message&& message) {
    findings_.add(severity, code, Part, offset, path, message);
  }

  void checkStart(std::size_t k) {
    // A courier whose initial route is empty has no start to compare with.
    if (initial_[k].empty()) return;
    const Node start = initial_[k][0];
    if (plans_[k].empty()) {
      report(
          Severity::Error, "solution-missing-start", at_.plan(k), [&] { return planPath(k); },
          [&] {
            return cat("plan ", std::to_string(k), " holds no node, but courier ", std::to_string(k),
                       " starts at node ", std::to_string(start));
          });
    } else if (plans_[k][0] != start) {
      report(
          Severity::Error, "solution-wrong-start", at_.node(k, 0), [&] { return nodePath(k, 0); },
          [&] {
            return cat("plan ", std::to_string(k), " begins at node ", std::to_string(plans_[k][0]),
                       ", not at courier ", std::to_string(k), "'s start node ", std::to_string(start));
          });
    }
  }

  // The nodes of the initial plan after its first stay in the plan, in order.
  void checkPreviousPlan(std::size_t k) {
    const Plan& initial = initial_[k];
    const Plan& plan = plans_[k];
    if (plan.empty()) return;  // a missing start already says it
    // Index 0 is the start, which checkStart judges. The rest is matched greedily as a
    // subsequence, so other nodes may stand in between. For initial 7, 3, 5 and plan 7, 5, 3, 9,
    // the 3 matches at position 2 and no 5 follows, so matched ends at 2 and node 5 is reported.
    std::size_t matched = 1;
    for (std::size_t m = 1; m < plan.size() && matched < initial.size(); ++m) {
      if (plan[m] == initial[matched]) ++matched;
    }
    // The size test must stay: for an empty initial route matched is 1, not 0, and the equality
    // alone would let it through to an index past the end.
    if (initial.size() <= 1 || matched == initial.size()) return;
    // Turns an index in the initial route into one in previous_plans. A courier with an entry in
    // Starts has its start in front, so matched 2 is list index 1; without one the indexes are
    // equal.
    const std::size_t listIndex = matched - (k < instance_.Starts.size() ? 1 : 0);
    report(
        Severity::Error, "solution-previous-plan", at_.plan(k), [&] { return planPath(k); },
        [&] {
          return cat("plan ", std::to_string(k), " lacks node ", std::to_string(initial[matched]),
                     " of its previous plan (previous_plans[", std::to_string(k), "][",
                     std::to_string(listIndex), "]), or holds it out of order");
        });
  }

  // The walk judges every window of every stop; a solution that visits a
  // node of very many windows very often would cost minutes, so past a budget
  // the remaining plans are not walked, and a warning says so.
  bool withinWalkBudget(std::size_t k) {
    constexpr std::size_t Budget = 50'000'000;
    // The cost is one per stop plus one per window of that stop. A plan visiting a node with 1,000
    // windows 100 times costs 100 + 100,000 = 100,100. A total of exactly the budget still fits.
    std::size_t work = plans_[k].size();
    for (const Node node : plans_[k]) {
      const auto windows = vrp_.timeWindowsLookup.find(node);
      if (windows != vrp_.timeWindowsLookup.end()) work += windows->second.size();
    }
    if (walkWork_ + work <= Budget) {
      walkWork_ += work;
      return true;
    }
    // The warning is given once, at the first plan that does not fit.
    if (!walkSkipped_) {
      walkSkipped_ = true;
      report(
          Severity::Warning, "solution-not-walked", at_.plan(k), [&] { return planPath(k); },
          [&] {
            return cat(
                "plans from plan ", std::to_string(k),
                " on are not walked for capacity breaches and late hard windows: their stops hold too many "
                "windows");
          });
    }
    return false;
  }

  void checkWalk(std::size_t k) {
    if (!withinWalkBudget(k)) return;
    const Result<PlanExplanation> walked = explainPlan(vrp_, plans_[k], static_cast<std::int64_t>(k));
    const PlanExplanation& explanation = walked.value;
    const Error& error = walked.error;
    // If the plan cannot be explained, its error is the only finding of the walk, and the stops
    // are not looked at.
    if (error) {
      report(
          Severity::Error, "solution-limit", at_.plan(k), [&] { return planPath(k); },
          [&] { return cat("plan ", std::to_string(k), ": ", *error); });
      return;
    }
    // Stop m is taken to be position m of the plan, which is what lets the offset and path be
    // looked up by m.
    for (std::size_t m = 0; m < explanation.stops.size(); ++m) {
      const StopExplanation& stop = explanation.stops[m];
      for (const WindowLateness& window : stop.windows) {
        // Lateness in a window that is not hard gives no finding.
        if (!window.late || !window.window.IsHard) continue;
        report(
            Severity::Warning, "solution-late-hard-window", at_.node(k, m), [&] { return nodePath(k, m); },
            [&] {
              return cat("node ", std::to_string(stop.node), " is served ", std::to_string(window.lateness),
                         " s after its hard window ends (to_time ", std::to_string(window.window.ToTime),
                         ")");
            });
        // One finding per stop is enough, so the first late hard window speaks for the rest.
        break;
      }
    }
    if (explanation.capacityBreached) {
      // The last explained stop is taken as the one where the room ran out. This needs at least
      // one stop whenever a breach is flagged, since the subtraction would wrap on an empty list.
      const std::size_t m = explanation.stops.size() - 1;
      report(
          Severity::Warning, "solution-capacity-breach", at_.node(k, m), [&] { return nodePath(k, m); },
          [&] {
            return cat("plan ", std::to_string(k), " overloads courier ", std::to_string(k), " at node ",
                       std::to_string(explanation.stops[m].node), ": the load room falls to ",
                       std::to_string(explanation.stops[m].roomAfter), ", so the plan scores ",
                       std::to_string(MaxTimestampValue));
          });
    }
  }

  // How often each node may appear: its couriers' starts and previous plans,
  // and the deliveries the planner places.
  void checkCounts() {
    std::unordered_map<Node, std::size_t> allowed;
    for (std::size_t k = 0; k < checked_; ++k) {
      for (const Node node : initial_[k]) ++allowed[node];
    }
    for (const std::size_t t : placedDeliveries(vrp_, instance_.DeliveriesInProgress)) {
      const DeliveryPair& delivery = instance_.DeliveriesInProgress[t];
      // For a delivery in progress, element 0 is the courier's index and element 1 the drop node,
      // so only the drop earns a visit, and only if that courier's plan is checked.
      if (isIndexOf(delivery[0], checked_)) ++allowed[delivery[1]];
    }
    for (const std::size_t t : placedDeliveries(vrp_, instance_.DeliveriesNotStarted)) {
      ++allowed[instance_.DeliveriesNotStarted[t][0]];
      ++allowed[instance_.DeliveriesNotStarted[t][1]];
    }
    // In document order of the first excess occurrence.
    std::vector<std::pair<Occurrence, Node>> excess;
    for (const auto& [node, where] : occurrences_) {
      const auto found = allowed.find(node);
      const std::size_t limit = found == allowed.end() ? 0 : found->second;
      // The list is in document order and counts from 0, so the entry at index limit is the first
      // visit beyond the allowance: with a limit of 2, the third.
      if (where.size() > limit) excess.push_back({where[limit], node});
    }
    // The hash map yields nodes in no set order; sorting makes the findings come out the same way
    // each time. A place holds a single node, so there are no ties.
    std::sort(excess.begin(), excess.end(), [](const auto& a, const auto& b) {
      return std::pair(a.first.plan, a.first.position) < std::pair(b.first.plan, b.first.position);
    });
    for (const auto& entry : excess) {
      const Occurrence occurrence = entry.first;
      const Node node = entry.second;
      const std::size_t times = occurrences_[node].size();
      const auto found = allowed.find(node);
      const std::size_t limit = found == allowed.end() ? 0 : found->second;
      // A node with no allowance at all is called unknown; one with some allowance is called
      // repeated.
      report(
          Severity::Error, limit == 0 ? "solution-unknown-node" : "solution-node-repeated",
          at_.node(occurrence.plan, occurrence.position),
          [&] { return nodePath(occurrence.plan, occurrence.position); },
          [&] {
            if (limit == 0) {
              return cat("node ", std::to_string(node),
                         " is no courier's start, previous-plan node or delivery node to place");
            }
            return cat("node ", std::to_string(node), " appears ", counted(times, "time", "times"),
                       ", but its starts, previous plans and deliveries account for ", std::to_string(limit));
          });
    }
  }

  // Where a node lies in one plan after its first node: its first and last position.
  struct Span {
    std::size_t plan;
    std::size_t first;
    std::size_t last;
  };

  // Per node, its spans by plan, ascending: each lookup below costs a search, so
  // that a node repeated across many plans and deliveries costs no product of both.
  void collectSpans() {
    for (std::size_t k = 0; k < checked_; ++k) {
      // Starting at 1 leaves out the plan's first node, so a pickup or drop there does not count
      // as placed.
      for (std::size_t m = 1; m < plans_[k].size(); ++m) {
        std::vector<Span>& spans = spans_[plans_[k][m]];
        // Plans are visited in ascending order, so a span for plan k can only be the last in the
        // list. Plan 0 holding 1, 8, 9, 8 gives node 8 the span of plan 0 from position 1 to 3.
        if (!spans.empty() && spans.back().plan == k) {
          spans.back().last = m;
        } else {
          spans.push_back({k, m, m});
        }
      }
    }
  }

  // Null means the node appears nowhere after a first node; a list that is found holds at least
  // one span.
  const std::vector<Span>* spansOf(Node node) const {
    const auto found = spans_.find(node);
    return found == spans_.end() ? nullptr : &found->second;
  }

  // A binary search, valid because collectSpans appends spans in ascending plan order with at most
  // one per plan.
  static const Span* spanIn(const std::vector<Span>& spans, std::size_t plan) {
    const auto found = std::lower_bound(spans.begin(), spans.end(), plan,
                                        [](const Span& span, std::size_t k) { return span.plan < k; });
    return found != spans.end() && found->plan == plan ? &*found : nullptr;
  }

  // The node's first place after the first node of plan k, if any.
  std::optional<Occurrence> firstIn(Node node, std::size_t k) const {
    const std::vector<Span>* spans = spansOf(node);
    const Span* span = spans ? spanIn(*spans, k) : nullptr;
    if (span == nullptr) return std::nullopt;
    return Occurrence{k, span->first};
  }

  // The node's first place after the first node of any plan.
  std::optional<Occurrence> anywhere(Node node) const {
    const std::vector<Span>* spans = spansOf(node);
    if (spans == nullptr) return std::nullopt;
    return Occurrence{spans->front().plan, spans->front().first};
  }

  void checkParcelsUnderWay() {
    for (const std::size_t t : placedDeliveries(vrp_, instance_.DeliveriesInProgress)) {
      const DeliveryPair& delivery = instance_.DeliveriesInProgress[t];
      if (!isIndexOf(delivery[0], checked_)) continue;  // the instance's own fault
      const auto k = static_cast<std::size_t>(delivery[0]);
      // The drop counts only on the plan of the courier that carries the parcel, at any position
      // after its first node.
      if (firstIn(delivery[1], k)) continue;
      const std::optional<Occurrence> elsewhere = anywhere(delivery[1]);
      // A drop on another plan is the more useful place to show; without one, the finding points
      // at the carrier's plan.
      const std::size_t offset = elsewhere ? at_.node(elsewhere->plan, elsewhere->position) : at_.plan(k);
      report(
          Severity::Error, "solution-parcel-not-dropped", offset,
          [&] { return elsewhere ? nodePath(elsewhere->plan, elsewhere->position) : planPath(k); },
          [&] {
            const std::string parcel =
                cat("parcel ", pairText(delivery), " (deliveries_in_progress[", std::to_string(t), "])");
            if (elsewhere) {
              return cat(parcel, " is dropped on plan ", std::to_string(elsewhere->plan), ", not on plan ",
                         std::to_string(k), " of the courier that carries it");
            }
            return cat(parcel, " is not dropped on plan ", std::to_string(k),
                       " of the courier that carries it");
          });
    }
  }

  // Whether some plan holds the pickup before the drop, both after its first node.
  bool placedInOrder(Node pickup, Node drop) const {
    const std::vector<Span>* pickups = spansOf(pickup);
    const std::vector<Span>* drops = spansOf(drop);
    if (pickups == nullptr || drops == nullptr) return false;
    // Walks the shorter list and searches the longer, so a node found on many plans is cheap to
    // pair with one found on few.
    const bool fewerPickups = pickups->size() <= drops->size();
    for (const Span& span : fewerPickups ? *pickups : *drops) {
      const Span* other = spanIn(fewerPickups ? *drops : *pickups, span.plan);
      if (other == nullptr) continue;
      // From here, first is the pickup's span and last the drop's, whichever list was walked.
      const Span& first = fewerPickups ? span : *other;
      const Span& last = fewerPickups ? *other : span;
      // Some pickup precedes some drop exactly when the earliest pickup precedes the latest drop.
      // Pickups at 2 and 6 with a drop at 4 pass, as 2 < 4; a pickup at 5 with drops at 1 and 3
      // fails, as 5 is not below 3. If both are the same node, it has to be visited twice.
      if (first.first < last.last) return true;
    }
    return false;
  }

  void checkDeliveriesNotStarted() {
    std::map<DeliveryPair, bool> judged;  // pairs listed again are judged once
    for (const std::size_t t : placedDeliveries(vrp_, instance_.DeliveriesNotStarted)) {
      const DeliveryPair& delivery = instance_.DeliveriesNotStarted[t];
      const auto [verdict, added] = judged.try_emplace(delivery, false);
      if (!added) continue;
      if (placedInOrder(delivery[0], delivery[1])) continue;
      const std::optional<Occurrence> pickup = anywhere(delivery[0]);
      const std::optional<Occurrence> drop = anywhere(delivery[1]);
      const std::string name =
          cat("delivery ", pairText(delivery), " (deliveries_not_started[", std::to_string(t), "])");
      // The drop is the preferred place to point at, then the pickup; if neither is placed, the
      // finding falls back to the plans value.
      std::optional<Occurrence> at = drop ? drop : pickup;
      // On one plan, the drop before the pickup: point at that drop.
      if (pickup && drop) {
        if (const std::optional<Occurrence> sameDrop = firstIn(delivery[1], pickup->plan)) at = sameDrop;
      }
      const std::size_t offset =
          at ? at_.node(at->plan, at->position) : (at_.plans == NoOffset ? 0 : at_.plans);
      report(
          Severity::Error, "solution-delivery-not-placed", offset,
          [&] { return at ? nodePath(at->plan, at->position) : std::string("plans"); },
          [&] {
            if (!pickup && !drop) return cat(name, " is placed on no plan");
            if (!pickup) return cat("the pickup of ", name, " is on no plan");
            if (!drop) return cat("the drop of ", name, " is on no plan");
            // Both nodes are placed by now, so at holds a value. Sharing the pickup's plan can
            // only mean wrong order, because placedInOrder has already failed.
            if (at->plan == pickup->plan) {
              return cat("the drop of ", name, " comes before its pickup on plan ", std::to_string(at->plan));
            }
            return cat("the pickup and the drop of ", name, " are on different plans (",
                       std::to_string(pickup->plan), " and ", std::to_string(drop->plan), ")");
          });
    }
  }

  const VRP& vrp_;
  const VehicleRoutingProblemInstance& instance_;
  const std::vector<Plan>& plans_;
  const SolutionLocations& at_;
  FindingList& findings_;
  std::size_t checked_ = 0;  // plans checked against couriers: the fewer of the two counts
  // Initial route per courier, with the start at index 0 for couriers that have one.
  std::vector<Plan> initial_;
  std::unordered_map<Node, std::vector<Occurrence>> occurrences_;  // every position, in document order
  std::unordered_map<Node, std::vector<Span>> spans_;
  std::size_t walkWork_ = 0;  // stops and windows judged so far
  bool walkSkipped_ = false;
};

}  // namespace

// Warnings about keys are added even when decoding fails, because the pass runs first. A null vrp
// limits the check to the document itself.
void checkSolution(const char* solution, const VRP* vrp, FindingList& findings) {
  SolutionPass pass(solution, findings);
  pass.run();
  const Result<std::vector<Plan>> decoded = decodeSolutionPlans(solution);
  const std::vector<Plan>& plans = decoded.value;
  const Error& error = decoded.error;
  if (error) {
    // The reader's own message, at the place the pass found.
    const bool malformed = pass.malformed();
    // A syntax error takes precedence over a refusal, even one noted earlier in the text. If the
    // pass noted neither, the decoder's message is placed at offset 0 with an empty path.
    const std::size_t offset = malformed ? pass.malformedOffset() : pass.refused() ? pass.refusedOffset() : 0;
    const std::string path = malformed        ? pass.lastPath()
                             : pass.refused() ? pass.refusedPath()
                                              : std::string();
    findings.add(
        Severity::Error, malformed ? "solution-syntax" : "solution-type", Part, offset, [&] { return path; },
        [&] { return *error; });
    return;
  }
  if (vrp == nullptr) return;
  SolutionCheck(*vrp, plans, pass.locations(), findings).run();
}

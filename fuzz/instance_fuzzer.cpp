// Structure-aware fuzzing of whole instance documents. The mutator decodes a
// document, changes its records (counts, node numbers and courier indexes
// near the edges of the matrix, NodeDemands and the fleet; windows; values
// at the int64 and float64 edges) and writes it back; texts that do not
// decode are mutated as bytes. Every result is checked against what the
// planner promises for its instance, against the literal scoring walk and
// against the planning call given the same bytes by their length, and the
// run aborts on a violation.

#include <insertion_heuristics.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/wrapping.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "exact_bytes.h"
#include "fuzz_support.h"
#include "planner/insertion_heuristics.h"

// Feeds the planner documents through libFuzzer's hooks and aborts when two ways of planning one
// document disagree or a solution breaks its instance. The mutator and the cross-over work on
// decoded instances and write them back as text, so the test entry sees only bytes and decodes
// them again itself. There the C call's answer comes first and becomes the text that the by-length
// call, the decoder's error, the literal scoring and the pooled search are compared with. Only an
// answer that passed those comparisons is parsed and held against the instance. Violations end the
// process, so later checks may rely on what earlier ones established.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using Instance = VehicleRoutingProblemInstance;

// --- Checking a result ---

// The solution document exactly as written: compact, three members, plans
// of integers or null. False when the text is anything else.
bool parseSolution(std::string_view text, std::vector<Plan>& plans) {
  // The match is byte for byte: a space, another member order or a non-empty etas or etds makes
  // the parse fail.
  constexpr std::string_view head = "{\"plans\":[";
  constexpr std::string_view tail = ",\"etas\":[],\"etds\":[]}";
  if (text.substr(0, head.size()) != head) return false;
  std::size_t at = head.size();
  // Reads one integer at the cursor and moves past it only on success. from_chars takes no leading
  // space or plus sign and reports a number that does not fit, so all of these are refused. On
  // "12,7" the cursor moves by 2 and stops at the comma.
  auto integer = [&](Node& node) {
    const char* begin = text.data() + at;
    const auto [end, code] = std::from_chars(begin, text.data() + text.size(), node);
    if (code != std::errc{} || end == begin) return false;
    at += static_cast<std::size_t>(end - begin);
    return true;
  };
  // What follows an element of an array: a comma, the closing bracket, or neither.
  enum class Separator { Comma, Close, Other };
  // Consumes the character only when it is a comma or a closing bracket; at the end of the text,
  // or on anything else, the cursor stays where it is.
  auto next = [&] {
    if (at >= text.size()) return Separator::Other;
    const char c = text[at];
    if (c != ',' && c != ']') return Separator::Other;
    ++at;
    return c == ',' ? Separator::Comma : Separator::Close;
  };
  // The loop below demands an element first, so an array without plans has to be taken here.
  if (at < text.size() && text[at] == ']') {
    ++at;
  } else {
    for (;;) {
      // The plan is added before its text is read, so a null leaves an empty plan in place and the
      // position in the list stays the courier's index.
      Plan& plan = plans.emplace_back();
      if (text.substr(at, 4) == "null") {
        at += 4;
      } else {
        if (at >= text.size() || text[at] != '[') return false;
        ++at;
        for (;;) {
          Node node = 0;
          // A number is required after the opening bracket and after each comma, so "[]" and
          // "[3,]" both fail; a plan without nodes has to be written as null.
          if (!integer(node)) return false;
          plan.push_back(node);
          const Separator separator = next();
          if (separator == Separator::Comma) continue;
          if (separator == Separator::Close) break;
          return false;
        }
        if (plan.empty()) return false;
      }
      const Separator separator = next();
      if (separator == Separator::Comma) continue;
      if (separator == Separator::Close) break;
      return false;
    }
  }
  // The cursor never passes the end of the text, so substr cannot throw. Comparing the whole rest
  // also refuses bytes after the document.
  return text.substr(at) == tail;
}

// substr cuts the length to what is there, so a text shorter than the prefix compares unequal and
// nothing is read past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The texts a decoded instance may end with: the planner's two and the limit texts.
bool isPlannerError(std::string_view text) {
  // Seven of these end in a space and leave the rest of the text open. The first two are matched
  // as prefixes as well, while checkNoAssignment compares them whole.
  static constexpr std::array<std::string_view, 9> prefixes = {"NO ASSIGNMENT FOUND (in progress)",
                                                               "NO ASSIGNMENT FOUND (not started)",
                                                               "node_time_windows entry ",
                                                               "start_time_windows entry ",
                                                               "num_plans_to_create ",
                                                               "starts holds ",
                                                               "previous_plans holds ",
                                                               "courier ",
                                                               "node "};
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return startsWith(text, p); });
}

using Counts = std::map<Node, std::int64_t>;

// The invariants of a solution for its instance: one plan per courier; each
// plan holds its initial plan in order, from its first node on; what was
// added is exactly the drops under way of that courier plus nodes of
// deliveries not started; and a delivery whose nodes occur nowhere else has
// its pickup before its drop, once per occurrence.
void checkSolution(const Instance& instance, const std::vector<Plan>& plans, std::string_view text) {
  // Compared as signed numbers, so a negative count matches no solution. From here on the number
  // of plans and the number of couriers are the same.
  if (static_cast<std::int64_t>(plans.size()) != instance.NumPlansToCreate) {
    fuzz::violation("the solution does not hold num_plans_to_create plans", text);
  }
  const std::size_t couriers = plans.size();
  // Plans beyond the starts and without previous plans are empty: only the
  // others are looked at, so a fleet of 2^20 stays cheap to check.
  const bool withPrevious = instance.PreviousPlans.size() >= couriers;
  // Previous plans count only when there is one for each courier. With 5 couriers, 3 starts and 4
  // previous plans, 3 plans begin with a node; with 5 previous plans all 5 are looked at, some
  // perhaps empty.
  const std::size_t startedPlans = withPrevious ? couriers : std::min(couriers, instance.Starts.size());
  std::vector<Plan> initial(startedPlans);
  for (std::size_t k = 0; k < startedPlans; ++k) {
    // The start comes first and the previous plan follows: start 4 with previous nodes 7, 2 gives
    // 4, 7, 2.
    if (k < instance.Starts.size()) initial[k].push_back(instance.Starts[k]);
    if (withPrevious) {
      initial[k].insert(initial[k].end(), instance.PreviousPlans[k].begin(), instance.PreviousPlans[k].end());
    }
  }
  for (std::size_t k = startedPlans; k < couriers; ++k) {
    if (!plans[k].empty()) fuzz::violation("a plan was made from no plan", text);
  }
  // Takes every start and every previous plan, also those that the initial plans above leave out.
  // A delivery whose drop is in this set is not expected to be placed again; its pickup is not
  // asked about.
  std::set<Node> planned(instance.Starts.begin(), instance.Starts.end());
  for (const auto& previous : instance.PreviousPlans) planned.insert(previous.begin(), previous.end());

  // What each plan holds beyond its initial plan, as a multiset.
  std::vector<Counts> added(startedPlans);
  for (std::size_t k = 0; k < startedPlans; ++k) {
    const Plan& plan = plans[k];
    const Plan& start = initial[k];
    // After this test both are empty or neither is, which the calls of front() on the next check
    // depend on.
    if (start.empty() != plan.empty())
      fuzz::violation("a plan was made from no plan, or lost its nodes", text);
    if (!start.empty() && plan.front() != start.front()) fuzz::violation("a plan's first node moved", text);
    std::size_t matched = 0;  // greedy: finds the initial plan as a subsequence whenever there is one
    // Initial 4, 7 against plan 4, 9, 7 matches 4 and 7 and counts 9 as added. When a node occurs
    // more than once, it makes no difference which copy is matched, because only the counts are
    // kept.
    for (const Node node : plan) {
      if (matched < start.size() && node == start[matched]) {
        ++matched;
      } else {
        ++added[k][node];
      }
    }
    if (matched != start.size()) fuzz::violation("a plan lost its initial nodes or their order", text);
  }
  std::vector<DeliveryPair> notStarted;
  for (const DeliveryPair& delivery : instance.DeliveriesInProgress) {
    if (planned.count(delivery[1]) > 0) continue;
    // The bound is startedPlans and not the fleet, because added has only that many entries. The
    // test must come before the cast, which would turn a negative index into a huge one.
    if (!isIndexOf(delivery[0], startedPlans)) fuzz::violation("a delivery under way went to no plan", text);
    const auto courier = static_cast<std::size_t>(delivery[0]);
    // Each drop under way uses up one copy on its own courier's plan, so the same drop listed
    // twice needs two copies. A missing node starts at 0 in the map, falls to -1 and is reported.
    if (--added[courier][delivery[1]] < 0)
      fuzz::violation("a drop under way is missing from its courier", text);
  }
  Counts expected;
  for (const DeliveryPair& delivery : instance.DeliveriesNotStarted) {
    if (planned.count(delivery[1]) > 0) continue;
    notStarted.push_back(delivery);
    // Deliveries 3 to 5 and 3 to 6 give node 3 twice and nodes 5 and 6 once; a delivery with the
    // same node at both ends counts it twice.
    ++expected[delivery[0]];
    ++expected[delivery[1]];
  }
  Counts found;
  for (const Counts& counts : added) {
    for (const auto& [node, count] : counts) {
      if (count < 0) fuzz::violation("a drop under way is missing from its courier", text);
      // Counts are summed over the plans, since a new delivery may go to any courier. Zeros left
      // by the drops under way must stay out: map equality compares keys too, and an entry of 0
      // would differ from no entry.
      if (count > 0) found[node] += count;
    }
  }
  if (found != expected) fuzz::violation("the added nodes are not the deliveries to place", text);

  // Pickup before drop, for pairs whose nodes no other placed or initial node shares.
  Counts uses;
  // Tallies every reason a node has to stand in a plan, so that a pair can be recognised as the
  // sole user of its two nodes.
  for (const Plan& start : initial)
    for (const Node node : start) ++uses[node];
  for (const DeliveryPair& delivery : instance.DeliveriesInProgress)
    if (planned.count(delivery[1]) == 0) ++uses[delivery[1]];
  std::map<DeliveryPair, std::int64_t> occurrences;
  for (const DeliveryPair& delivery : notStarted) {
    ++occurrences[delivery];
    ++uses[delivery[0]];
    ++uses[delivery[1]];
  }
  for (const auto& [delivery, count] : occurrences) {
    // Delivery 3 to 5 listed twice has uses 2 and 2 and is checked. Add 3 to 6 and node 3 has 3
    // uses against a count of 2: nothing tells which 3 belongs to which drop, so the pair is
    // passed over.
    if (delivery[0] == delivery[1] || uses[delivery[0]] != count || uses[delivery[1]] != count) continue;
    std::int64_t pairsFound = 0;
    for (std::size_t k = 0; k < startedPlans; ++k) {
      const Plan& plan = plans[k];
      // Pickups not yet followed by a drop on this plan. Two copies may nest or follow each other:
      // 3, 3, 5, 5 runs 1, 2, 1, 0. The count starts afresh for each plan, so a pickup and its
      // drop on different couriers are also caught.
      std::int64_t open = 0;
      for (const Node node : plan) {
        if (node == delivery[0]) ++open;
        if (node == delivery[1]) {
          if (open == 0) fuzz::violation("a drop stands before its pickup", text);
          --open;
          ++pairsFound;
        }
      }
      if (open != 0) fuzz::violation("a pickup has no drop after it on its plan", text);
    }
    if (pairsFound != count) fuzz::violation("a delivery is not placed once per occurrence", text);
  }
}

// Plans only grow, and only a plan that holds a node takes more: "NO
// ASSIGNMENT FOUND" needs a delivery whose courier (or every courier) began
// with no node at all.
void checkNoAssignment(const Instance& instance, std::string_view text) {
  // Used only for the two texts compared below; the limit texts match neither branch and leave
  // without a further check.
  const auto couriers = static_cast<std::size_t>(instance.NumPlansToCreate);
  auto startsEmpty = [&](std::size_t k) {
    const bool withPrevious = instance.PreviousPlans.size() >= couriers;
    // Follows the same rule as the initial plans in checkSolution: a start gives a node, and a
    // previous plan does only if the list covers the whole fleet.
    return k >= instance.Starts.size() && (!withPrevious || instance.PreviousPlans[k].empty());
  };
  std::set<Node> planned(instance.Starts.begin(), instance.Starts.end());
  for (const auto& previous : instance.PreviousPlans) planned.insert(previous.begin(), previous.end());
  if (text == "NO ASSIGNMENT FOUND (not started)") {
    for (std::size_t k = 0; k < couriers; ++k) {
      // One courier with a node is enough to contradict the text. With no couriers the loop finds
      // nothing to object to.
      if (!startsEmpty(k)) fuzz::violation("a new delivery found no plan while one held a node", text);
    }
  } else if (text == "NO ASSIGNMENT FOUND (in progress)") {
    const bool explained = std::any_of(instance.DeliveriesInProgress.begin(),
                                       instance.DeliveriesInProgress.end(), [&](const DeliveryPair& d) {
                                         // The index test stands before startsEmpty, which reads
                                         // PreviousPlans at that position.
                                         return planned.count(d[1]) == 0 && isIndexOf(d[0], couriers) &&
                                                startsEmpty(static_cast<std::size_t>(d[0]));
                                       });
    if (!explained)
      fuzz::violation("a delivery under way found no plan while its courier's held a node", text);
  }
}

// --- Mutating records ---

class Random {
 public:
  // All choices of one mutation come from this seed, so the same seed gives the same sequence of
  // numbers.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // This is SplitMix64: the state steps by an odd constant and wraps as unsigned, so it visits
    // every 64-bit value before repeating, and a seed of 0 works like any other.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, and 0 for n = 0 to avoid a division by zero. That 0 is no valid index into
  // an empty list, so callers that index test for emptiness first.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool oneIn(std::size_t n) { return below(n) == 0; }
  template <typename T, std::size_t N>
  T pick(const std::array<T, N>& values) {
    return values[below(N)];
  }

 private:
  std::uint64_t state_;
};

// The last value is one above the 2^20 that plannerWorkWithinBudget takes as the fleet limit, so
// picked as a courier count it reaches the refusal before planning.
constexpr std::array<std::int64_t, 16> EdgeIntegers = {0,
                                                       1,
                                                       -1,
                                                       2,
                                                       INT64_MAX,
                                                       INT64_MIN,
                                                       INT64_MAX - 1,
                                                       INT64_MIN + 1,
                                                       2147483647,
                                                       2147483648,
                                                       -2147483648,
                                                       1700000000,
                                                       1700003600,
                                                       std::int64_t{1} << 62,
                                                       3,
                                                       (1 << 20) + 1};
// All are finite, so each can be written as a JSON number. 9.3e18 lies beyond the int64 range and
// 9.2233720368547748e18 just inside it.
constexpr std::array<double, 16> EdgeDurations = {
    0,       0.5,   1,      90.9,   -1,         -0.5,   1e18, 9.3e18,
    -9.3e18, 1e300, -1e300, 5e-324, 2147483647, 4.6e18, 60,   9.2233720368547748e18};

// Holds references only, so the instance and the generator must outlive it. A change need not
// leave the lists consistent with each other; it only has to leave something the encoder can
// write.
class Mutator {
 public:
  Mutator(Instance& instance, Random& random) : instance_(instance), random_(random) {}

  void mutateOnce() {
    // Cases 2 and 12 both change the deliveries not started, and 4 and 13 both the matrix, so
    // these two get twice the share of the others.
    switch (random_.below(16)) {
      case 0:
        instance_.NumPlansToCreate = courierCount();
        break;
      case 14:
        growTallMatrix();
        break;
      case 15:
        growFleetAtFewNodes();
        break;
      case 1:
        mutateNodes(instance_.Starts);
        break;
      case 2:
        mutatePairs(instance_.DeliveriesNotStarted, false);
        break;
      case 3:
        mutatePairs(instance_.DeliveriesInProgress, true);
        break;
      case 4:
        mutateMatrix();
        break;
      case 5:
        mutateValues(instance_.NodeDemands, rows());
        break;
      case 6:
        mutateValues(instance_.CourierCapacities, couriers());
        break;
      case 7:
        mutateValues(instance_.StartUtilizations, couriers());
        break;
      case 8:
        mutatePreviousPlans();
        break;
      case 9:
        mutateWindows(random_.oneIn(3) ? instance_.StartTimeWindows : instance_.NodeTimeWindows);
        break;
      case 10:
        (random_.oneIn(2) ? instance_.PickupServiceTime : instance_.DropServiceTime) = value();
        break;
      case 11:
        mutateNodes(random_.oneIn(2) ? instance_.PickupNodes : instance_.DropNodes);
        break;
      case 12:
        mutatePairs(instance_.DeliveriesNotStarted, false);
        break;
      default:
        mutateMatrix();
        break;
    }
  }

 private:
  std::size_t couriers() const {
    // Clamped because list sizes are derived from it: -1 gives 0 and 3000 gives 64.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(instance_.NumPlansToCreate, 0, 64));
  }
  std::size_t rows() const { return instance_.CarDurationMatrix.size(); }
  std::size_t longestRow() const {
    std::size_t longest = 0;
    for (const auto& row : instance_.CarDurationMatrix) longest = std::max(longest, row.size());
    return longest;
  }

  // Gives the edge, one less or one more. For edge 0 this can be -1, so callers that need a size
  // raise it to 0 first.
  std::int64_t near(std::size_t edge) {
    return static_cast<std::int64_t>(edge) + static_cast<std::int64_t>(random_.below(3)) - 1;
  }

  // Mostly nodes the instance knows, often one at an edge of its data.
  Node node() {
    switch (random_.below(8)) {
      case 0:
        return near(rows());
      case 1:
        return near(longestRow());
      case 2:
        return near(instance_.NodeDemands.size());
      case 3:
        return random_.oneIn(4) ? random_.pick(EdgeIntegers) : -1;
      case 4:
        if (!instance_.Starts.empty()) return instance_.Starts[random_.below(instance_.Starts.size())];
        [[fallthrough]];
      default:
        // At least 2 nodes are offered, so an instance without a matrix can still get pairs of
        // different nodes.
        return static_cast<Node>(random_.below(std::max<std::size_t>(rows(), 2)));
    }
  }

  std::int64_t courierCount() {
    switch (random_.below(7)) {
      case 0:
        return near(instance_.Starts.size());
      case 1:
        return near(instance_.PreviousPlans.size());
      case 2:
        return near(instance_.CourierCapacities.size());
      case 3:
        return random_.pick(EdgeIntegers);
      case 4:  // the largest fleet is slow to plan and check: rare
        return random_.oneIn(8) ? near(static_cast<std::size_t>(MaxPlansToCreate)) : near(couriers());
      default:
        // couriers() is clamped, so a count of 3000 becomes 63, 64 or 65 here, which leads an
        // extreme fleet back to a small one.
        return near(couriers());
    }
  }

  std::int64_t courier() {
    // With 3 couriers the usual choice runs from -1 to 4, so indexes just outside the fleet come
    // up as well as valid ones.
    return random_.oneIn(4) ? random_.pick(EdgeIntegers) : near(random_.below(couriers() + 1));
  }

  std::int64_t value() {
    return random_.oneIn(3) ? random_.pick(EdgeIntegers) : static_cast<std::int64_t>(random_.below(21)) - 5;
  }

  template <typename T>
  void eraseOne(std::vector<T>& list) {
    if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(random_.below(list.size())));
  }

  void mutateNodes(std::vector<Node>& nodes) {
    if (nodes.empty() || random_.oneIn(3)) {
      nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(random_.below(nodes.size() + 1)), node());
    } else if (random_.oneIn(2)) {
      eraseOne(nodes);
    } else {
      nodes[random_.below(nodes.size())] = node();
    }
  }

  void mutatePairs(std::vector<DeliveryPair>& pairs, bool underWay) {
    // An empty list can only take the append; the other choices index into it.
    const std::size_t choice = pairs.empty() ? 0 : random_.below(5);
    if (choice == 0) {
      pairs.push_back({underWay ? courier() : node(), node()});
    } else if (choice == 1) {
      eraseOne(pairs);
    } else if (choice == 2) {
      pairs.push_back(pairs[random_.below(pairs.size())]);  // the same delivery twice
    } else {
      DeliveryPair& pair = pairs[random_.below(pairs.size())];
      // For a delivery under way the first number is a courier index. The other branch may still
      // write a node number there.
      if (underWay && random_.oneIn(2)) {
        pair[0] = courier();
      } else {
        pair[random_.below(2)] = node();
      }
    }
  }

  void mutateMatrix() {
    auto& matrix = instance_.CarDurationMatrix;
    // An empty matrix always gets a row, since the other cases remove or index one.
    switch (matrix.empty() ? 0 : random_.below(5)) {
      case 0:
        // The new row is at least as wide as the matrix will be tall, up to 64, and older rows
        // keep their width. From nothing, the first row gets 1 entry and the second 2, so the
        // matrix becomes ragged.
        if (matrix.size() < 64)
          matrix.emplace_back(std::min<std::size_t>(std::max(longestRow(), rows() + 1), 64), 0.0);
        break;
      case 1:
        matrix.pop_back();
        break;
      case 2: {
        auto& row = matrix[random_.below(matrix.size())];
        row.resize(
            std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(near(row.size()), 0)), 64));
        break;
      }
      default: {
        auto& row = matrix[random_.below(matrix.size())];
        if (row.empty()) break;
        double& entry = row[random_.below(row.size())];
        entry = random_.oneIn(2) ? random_.pick(EdgeDurations) : static_cast<double>(random_.below(600));
        break;
      }
    }
  }

  // Many more rows than the plans use, nearly all empty: the planner's
  // structures must follow the reachable nodes, not the row count.
  void growTallMatrix() {
    auto& matrix = instance_.CarDurationMatrix;
    // Adds 200 to 2199 rows, about one in 200 of them assigned 0 to 7 entries. There is no cap of
    // 64 here; a text that outgrows the buffer is dropped by emit.
    const std::size_t extra = 200 + random_.below(2000);
    for (std::size_t r = 0; r < extra; ++r) {
      auto& row = matrix.emplace_back();
      if (random_.oneIn(200)) row.assign(random_.below(8), 1.0);
    }
  }

  // Thousands of couriers at a few nodes: equal plans, the planner's twins.
  void growFleetAtFewNodes() {
    const std::size_t couriers = 500 + random_.below(3000);
    const std::size_t nodes = 1 + random_.below(3);
    Node first[3];
    // The loop variable hides the method of the same name, hence this->. All three are drawn,
    // though only the first one to three are used.
    for (Node& node : first) node = this->node();
    instance_.NumPlansToCreate = static_cast<std::int64_t>(couriers);
    instance_.Starts.resize(couriers);
    for (Node& start : instance_.Starts) start = random_.oneIn(50) ? node() : first[random_.below(nodes)];
    if (random_.oneIn(2)) instance_.PreviousPlans.clear();
  }

  void mutateValues(std::vector<std::int64_t>& values, std::size_t edge) {
    if (values.empty() || random_.oneIn(3)) {
      // Resizes to within one of the edge: for 3 couriers the list gets 2, 3 or 4 values, new ones
      // being 0. This covers lists that are one short or one too long.
      values.resize(
          std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(near(edge), 0)), 256), 0);
    } else {
      values[random_.below(values.size())] = value();
    }
  }

  void mutatePreviousPlans() {
    auto& previous = instance_.PreviousPlans;
    if (previous.empty() || random_.oneIn(3)) {
      previous.resize(
          std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(near(couriers()), 0)), 64));
    } else {
      mutateNodes(previous[random_.below(previous.size())]);
    }
  }

  void mutateWindows(std::vector<WindowEntry>& windows) {
    const std::size_t choice = windows.empty() ? 0 : random_.below(6);
    if (choice == 0) {
      // Half of the starts fall in the hour from 1700000000, so that windows can overlap; the rest
      // may be edge integers. As INT64_MAX is among those, the end is computed with wrappingAdd,
      // where a plain signed sum could be undefined behaviour.
      const std::int64_t from =
          random_.oneIn(2) ? 1700000000 + static_cast<std::int64_t>(random_.below(3600)) : value();
      windows.push_back(TimeWindowConstraint{
          node(), random_.oneIn(2), from,
          random_.oneIn(3) ? value() : wrappingAdd(from, static_cast<std::int64_t>(random_.below(900))),
          random_.oneIn(3) ? value() : 1});
    } else if (choice == 1) {
      eraseOne(windows);
    } else if (choice == 2) {
      windows[random_.below(windows.size())].reset();  // a null entry
    } else {
      WindowEntry& entry = windows[random_.below(windows.size())];
      // A null entry must be given a record before one of its fields is set.
      if (!entry) entry.emplace();
      switch (random_.below(4)) {
        case 0:
          entry->Node = node();
          break;
        case 1:
          entry->FromTime = value();
          break;
        case 2:
          entry->ToTime = value();
          break;
        default:
          entry->Weight = value();
          break;
      }
    }
  }

  Instance& instance_;
  Random& random_;
};

std::size_t emit(const std::string& text, std::uint8_t* data, std::size_t maxSize) {
  // Writes the whole text or nothing. 0 means nothing was written, and the data buffer still holds
  // its former bytes.
  if (text.size() > maxSize) return 0;
  std::memcpy(data, text.data(), text.size());
  return text.size();
}

}  // namespace

// Called once before the first input. Reports are not lost, because violation writes to stderr.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  Random random(seed);
  // Five of six calls try the record level. A text that does not decode or a result too long for
  // the buffer falls through to the byte mutation, which then still finds the original input.
  if (!random.oneIn(6)) {
    auto [instance, error] = deserializeInstance(fuzz::textOf(data, size).c_str());
    if (!error) {
      Mutator mutator(instance, random);
      for (std::size_t rounds = 1 + random.below(3); rounds > 0; --rounds) mutator.mutateOnce();
      if (const std::size_t written = emit(instance_document::encodeInstance(instance), data, maxSize))
        return written;
    }
  }
  // Byte-level (with the dictionary of keys) for syntax, case and repeated keys.
  return LLVMFuzzerMutate(data, size, maxSize);
}

// Each field from one parent or the other.
extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t maxOutSize,
                                                 unsigned int seed) {
  auto decoded1 = deserializeInstance(fuzz::textOf(data1, size1).c_str());
  auto decoded2 = deserializeInstance(fuzz::textOf(data2, size2).c_str());
  if (decoded1.error || decoded2.error) return 0;
  Instance& first = decoded1.value;
  const Instance& second = decoded2.value;
  Random random(seed);
  // Each field is decided on its own, so the fleet of one parent can meet the starts or capacities
  // of the other. A field without a line below would stay as the first parent has it.
  auto take = [&](auto member) {
    if (random.oneIn(2)) first.*member = second.*member;
  };
  take(&Instance::CarDurationMatrix);
  take(&Instance::NumPlansToCreate);
  take(&Instance::Starts);
  take(&Instance::PickupNodes);
  take(&Instance::DropNodes);
  take(&Instance::DeliveriesNotStarted);
  take(&Instance::DeliveriesInProgress);
  take(&Instance::NodeTimeWindows);
  take(&Instance::StartTimeWindows);
  take(&Instance::PickupServiceTime);
  take(&Instance::DropServiceTime);
  take(&Instance::PreviousPlans);
  take(&Instance::CourierCapacities);
  take(&Instance::StartUtilizations);
  take(&Instance::NodeDemands);
  return emit(instance_document::encodeInstance(first), out, maxOutSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::textOf(data, size);
  const auto [instance, decodeError] = deserializeInstance(text.c_str());
  // Returning -1 tells libFuzzer to keep the input out of the corpus. Texts that fail to decode go
  // on, because their error text is checked below.
  if (!decodeError && !fuzz::plannerWorkWithinBudget(instance)) return -1;

  char* result = GOInsertionHeuristics(const_cast<char*>(text.c_str()));
  fuzz::checkResultShape(result);
  // Copied before the free, since the caller owns the returned block and the text is needed until
  // the end.
  const std::string first = result;
  std::free(result);
  // The same bytes given by their length, in a block of exactly their size.
  const ExactBytes bytes(text);
  // The block has no byte after the input, so a memory checker can see a read past the given
  // length.
  const PlanOutcome fromBytes = planDocumentOutcome(bytes.view(), noLog());
  if (fromBytes.text != first)
    fuzz::violation("the bytes answer otherwise than their C text", fromBytes.text);

  // The result must be the decoder's own text, unchanged. No instance came out, so the planning
  // checks do not apply.
  if (decodeError) {
    if (first != *decodeError) fuzz::violation("a decode failure is not the result", first);
    return 0;
  }
  // Every scoring engine gives the same answer; the literal walk is the reference.
  auto literal = InsertionHeuristics(instance, ScoringEngine::Literal);
  const std::string reference = literal.error ? *literal.error : serializeSolution(literal.value);
  if (reference != first)
    fuzz::violation("the answer differs from the literal scoring's", reference + "\n  " + first);
  // Every search spread over the pool, on 2, 3, 8 or 16 threads scoring 1 to
  // 16 deliveries ahead as the input picks them: the same answer again.
  const std::size_t threadCounts[] = {2, 3, 8, 16};
  // Taken from the input, so that one input gets the same setting each time in a given build. A
  // pick of 27 gives 27 % 4 = 3, hence 16 threads, and 27 / 4 % 16 = 6, hence a lookahead of 7.
  const std::size_t pick = std::hash<std::string>{}(text);
  auto spread = InsertionHeuristics(
      instance, ScoringEngine::Fast, Deadline::never(),
      ParallelSearch{.threads = threadCounts[pick % 4], .fromTrials = 0, .lookahead = 1 + pick / 4 % 16});
  const std::string spreadText = spread.error ? *spread.error : serializeSolution(spread.value);
  if (spreadText != reference)
    fuzz::violation("the answer on the pool differs from one thread's", reference + "\n  " + spreadText);

  // Agreement between the engines would not show a mistake they all share, so the answer is also
  // checked against the instance itself.
  if (first.front() == '{') {
    std::vector<Plan> plans;
    if (!parseSolution(first, plans))
      fuzz::violation("the solution document is not in its compact form", first);
    checkSolution(instance, plans, first);
  } else if (!isPlannerError(first)) {
    fuzz::violation("a decoded instance ended with an unexpected text", first);
  } else {
    checkNoAssignment(instance, first);
  }

  // The same document, the same result text (a huge fleet only once: slow).
  if (instance.NumPlansToCreate > 4096) return 0;
  // State left behind by the first call would show here as a different text.
  char* again = GOInsertionHeuristics(const_cast<char*>(text.c_str()));
  if (first != again) fuzz::violation("a second call gave another result", again);
  std::free(again);
  return 0;
}

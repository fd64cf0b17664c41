/*
 * Reads a text with a header line and one line per node, checks it, and builds a planning instance
 * from it. parseLiLim splits the lines and has readHeader and readNode convert them, then pairUp
 * matches pickups with deliveries once all nodes are known. It accepts a node only when its id
 * equals its position, and the later steps rely on that to index nodes by id. readLiLim then
 * derives travel times, service times and windows, and on request capacities and deliveries in
 * progress. The first fault ends the reading, and one that belongs to a line names it.
 */
#include "documents/li_lim_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"

namespace {

// The most couriers the planner plans, and the most nodes read: the matrix
// and its document grow with the square (10000 nodes: 800 MB of doubles).
constexpr std::int64_t MaxCouriers = std::int64_t{1} << 20;
constexpr std::size_t MaxNodes = 10000;

// One node line as numbers. Once parseLiLim has stored it, id equals its index in
// LiLimFile::nodes.
struct FileNode {
  std::int64_t line = 0;  // where it stands in the file, for messages
  std::int64_t id = 0;
  double x = 0;
  double y = 0;
  std::int64_t demand = 0;
  std::int64_t ready = 0;
  std::int64_t due = 0;
  std::int64_t service = 0;
  std::int64_t pickup = 0;    // a delivery's pickup, else 0
  std::int64_t delivery = 0;  // a pickup's delivery, else 0
};

// The checked content of a file. readHeader leaves speed above 0, so it can serve as a divisor,
// and pairUp fills pairs after the last node is read.
struct LiLimFile {
  std::int64_t vehicles = 0;
  std::int64_t capacity = 0;
  double speed = 1;
  std::vector<FileNode> nodes;
  std::vector<DeliveryPair> pairs;  // [pickup, delivery] in pickup-id order
};

// The whitespace-separated fields of one line.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  // The fields are views into the line, and so into the caller's text; they must not outlive it.
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    // Counting the carriage return as a space lets files with Windows line ends read like the
    // others.
    at = line.find_first_not_of(" \t\r\f\v", at);
    if (at == std::string_view::npos) return fields;
    // The last field has no space after it, so the search gives npos and the end is cut back to
    // the line's length. The next search then finds nothing and ends the loop.
    const std::size_t end = std::min(line.find_first_of(" \t\r\f\v", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
}

// Converts the fields of one line and words its faults, so that each message begins with the line
// number. An empty Error means the field was good.
class LineReader {
 public:
  explicit LineReader(std::int64_t line) : line_(line) {}

  Error integer(std::string_view field, std::string_view what, std::int64_t& value) const {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Asked first, so that a number of 30 digits is reported as too large and not as something
    // other than an integer.
    if (error == std::errc::result_out_of_range)
      return fault(cat("the ", what, " ", field, " is out of range"));
    // from_chars stops at the first character it cannot use, so the end must be checked too:
    // "12.5" would otherwise read as 12. It takes no leading plus sign, so "+5" is refused.
    if (error != std::errc() || end != field.data() + field.size()) {
      return fault(cat("the ", what, " \"", field, "\" is not an integer"));
    }
    return {};
  }

  Error decimal(std::string_view field, std::string_view what, double& value) const {
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::general);
    // from_chars accepts the words "inf" and "nan", hence the finite check. A value too large for
    // a double, such as 1e999, gets the same message.
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) {
      return fault(cat("the ", what, " \"", field, "\" is not a finite number"));
    }
    return {};
  }

  // The result holds a message in every case, which is why callers may dereference it at once.
  Error fault(std::string_view what) const { return cat("line ", number(line_), ": ", what); }

 private:
  std::int64_t line_;
};

constexpr std::string_view NodeLayout = "id x y demand ready due service pickup delivery";

Error readHeader(std::int64_t line, const std::vector<std::string_view>& fields, LiLimFile& file) {
  const LineReader reader(line);
  if (fields.size() != 3) {
    return reader.fault(cat("the header holds ", counted(fields.size(), "field", "fields"),
                            "; it is \"vehicles capacity speed\""));
  }
  if (Error error = reader.integer(fields[0], "vehicle count", file.vehicles)) return error;
  if (Error error = reader.integer(fields[1], "capacity", file.capacity)) return error;
  if (Error error = reader.decimal(fields[2], "speed", file.speed)) return error;
  if (file.vehicles < 0)
    return reader.fault(cat("the vehicle count ", number(file.vehicles), " is negative"));
  // This limit holds for the file's own count even when the options replace it later; readLiLim
  // applies it again to the count it uses. A count of 0 passes.
  if (file.vehicles > MaxCouriers) {
    return reader.fault(cat("the vehicle count ", number(file.vehicles), " is above ", number(MaxCouriers)));
  }
  if (file.capacity < 0) return reader.fault(cat("the capacity ", number(file.capacity), " is negative"));
  // The message quotes the field as written, since the value itself is a double.
  if (file.speed < 0) return reader.fault(cat("the speed ", fields[2], " is negative"));
  // Some published files carry speed 0; their travel time is the distance.
  if (file.speed == 0) file.speed = 1;
  return {};
}

Error readNode(std::int64_t line, const std::vector<std::string_view>& fields, FileNode& node) {
  const LineReader reader(line);
  if (fields.size() != 9) {
    return reader.fault(
        cat("a node line holds 9 fields (", NodeLayout, "), this one ", std::to_string(fields.size())));
  }
  node.line = line;
  // This table and integerFields run in step: entry i is read from column integerFields[i], so
  // demand, at place 1, comes from column 3. Columns 1 and 2 are missing because x and y are
  // decimals. A change to one array needs the same change in the other.
  const std::pair<std::string_view, std::int64_t*> integers[] = {{"id", &node.id},
                                                                 {"demand", &node.demand},
                                                                 {"ready time", &node.ready},
                                                                 {"due time", &node.due},
                                                                 {"service time", &node.service},
                                                                 {"pickup", &node.pickup},
                                                                 {"delivery", &node.delivery}};
  const std::size_t integerFields[] = {0, 3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < std::size(integers); ++i) {
    if (Error error = reader.integer(fields[integerFields[i]], integers[i].first, *integers[i].second)) {
      return error;
    }
  }
  if (Error error = reader.decimal(fields[1], "x", node.x)) return error;
  if (Error error = reader.decimal(fields[2], "y", node.y)) return error;
  // Demand gets no such check here, since a delivery's is negative.
  if (node.service < 0) return reader.fault(cat("the service time ", number(node.service), " is negative"));
  return {};
}

// Every task is a pickup or a delivery of one pair whose two ends name each
// other, the delivery's demand the pickup's negated.
Error pairUp(LiLimFile& file) {
  const auto count = static_cast<std::int64_t>(file.nodes.size());
  for (const FileNode& node : file.nodes) {
    // Node 0 is the depot and belongs to no pair, so its last two columns are not looked at.
    if (node.id == 0) continue;
    const LineReader reader(node.line);
    // Exactly one of the two columns must be non-zero: a pickup names its delivery, a delivery its
    // pickup.
    const bool pickup = node.pickup == 0 && node.delivery != 0;
    const bool delivery = node.delivery == 0 && node.pickup != 0;
    if (!pickup && !delivery) {
      return reader.fault(
          cat("node ", number(node.id), " names ",
              node.pickup == 0 ? "neither a pickup nor a delivery" : "both a pickup and a delivery",
              "; one of the last two columns is 0"));
    }
    const std::int64_t other = pickup ? node.delivery : node.pickup;
    const std::string_view kind = pickup ? "pickup" : "delivery";
    const std::string_view otherKind = pickup ? "delivery" : "pickup";
    // This must come before the lookup below, since the number is straight from the file. With 5
    // nodes, 1 to 4 pass.
    if (other < 1 || other >= count) {
      return reader.fault(cat(kind, " ", number(node.id), " names ", otherKind, " ", number(other),
                              ", which is not a task (1 to ", number(count - 1), ")"));
    }
    const FileNode& partner = file.nodes[static_cast<std::size_t>(other)];
    // If pickup 3 names delivery 7, node 7 must name 3 as its pickup. As a node names only one
    // partner, no two pickups can share a delivery, and a node naming itself fails because its
    // other column is 0.
    const std::int64_t back = pickup ? partner.pickup : partner.delivery;
    if (back != node.id) {
      return reader.fault(cat(kind, " ", number(node.id), " names ", otherKind, " ", number(other),
                              ", which names ", number(back), " as its ", kind));
    }
    // A delivery needs only the link check; the pair is recorded once, at its pickup, which also
    // gives the order by pickup id.
    if (!pickup) continue;
    if (node.demand <= 0) {
      return reader.fault(
          cat("pickup ", number(node.id), " has demand ", number(node.demand), "; a pickup's is above 0"));
    }
    // The demand is above 0 here, so negating it cannot overflow.
    if (partner.demand != -node.demand) {
      return reader.fault(cat("pickup ", number(node.id), " has demand ", number(node.demand),
                              " and its delivery ", number(other), " ", number(partner.demand),
                              "; a delivery's is its pickup's negated"));
    }
    file.pairs.push_back({node.id, other});
  }
  return {};
}

[[nodiscard]] Result<LiLimFile> parseLiLim(std::string_view text) {
  LiLimFile file;
  bool haveHeader = false;
  std::int64_t line = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the end of the text; stepping past that end then stops
    // the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string_view> fields = fieldsOf(text.substr(at, end - at));
    at = end + 1;
    // Blank lines count too, so that messages give the line an editor shows.
    ++line;
    if (fields.empty()) continue;
    // Some copies end with a line holding just -1.
    if (haveHeader && fields.size() == 1 && fields[0] == "-1") break;
    if (!haveHeader) {
      if (Error error = readHeader(line, fields, file)) return failure<LiLimFile>(std::move(*error));
      haveHeader = true;
      continue;
    }
    // Checked before the line is read, so exactly MaxNodes nodes pass and the next node line
    // fails.
    if (file.nodes.size() == MaxNodes) {
      return failure<LiLimFile>(*LineReader(line).fault(
          cat("more than ", std::to_string(MaxNodes), " nodes; this reader takes no more")));
    }
    FileNode node;
    if (Error error = readNode(line, fields, node)) return failure<LiLimFile>(std::move(*error));
    // The fourth node line must carry id 3. Everything that uses an id as an index into the nodes
    // depends on this.
    const auto expected = static_cast<std::int64_t>(file.nodes.size());
    if (node.id != expected) {
      return failure<LiLimFile>(
          *LineReader(line).fault(cat("node id ", number(node.id), " where ", number(expected),
                                      " comes next; ids run 0, 1, 2, ... in order")));
    }
    // pairUp passes over the depot, so its demand is checked here.
    if (node.id == 0 && node.demand != 0) {
      return failure<LiLimFile>(*LineReader(line).fault(
          cat("the depot (node 0) has demand ", number(node.demand), "; it must be 0")));
    }
    file.nodes.push_back(node);
  }
  if (!haveHeader) return failure<LiLimFile>("the file is empty; it begins with \"vehicles capacity speed\"");
  if (file.nodes.empty()) {
    return failure<LiLimFile>(
        cat("the file holds no nodes; after the header comes one line per node: ", NodeLayout));
  }
  // Pairing waits for the last node because a line may name a partner further down.
  if (Error error = pairUp(file)) return failure<LiLimFile>(std::move(*error));
  return {std::move(file), {}};
}

// The most common non-zero service time of the nodes, the smaller on a tie;
// 0 when all are 0.
std::int64_t kindServiceTime(const LiLimFile& file, const std::vector<Node>& nodes) {
  std::map<std::int64_t, std::int64_t> counts;
  for (const Node node : nodes) {
    const std::int64_t service = file.nodes[static_cast<std::size_t>(node)].service;
    if (service != 0) ++counts[service];
  }
  std::int64_t best = 0;
  std::int64_t bestCount = 0;
  for (const auto& [service, count] : counts) {
    // The map runs from the smallest time up, and only a strictly higher count replaces the best.
    // For 90, 90, 10 and 10 both counts are 2, so 10 stays.
    if (count > bestCount) {
      best = service;
      bestCount = count;
    }
  }
  return best;
}

// The nodes that take their kind's service time: a node of its own 0 is left
// out, so that it gets none.
std::vector<Node> servicedNodes(const LiLimFile& file, const std::vector<Node>& nodes,
                                std::int64_t kindService) {
  std::vector<Node> listed;
  for (const Node node : nodes) {
    // With a kind time of 10, a node whose own time is 5 is listed too and takes the 10. A kind
    // time of 0 means that no node has one, so all can be listed without gaining any.
    if (kindService == 0 || file.nodes[static_cast<std::size_t>(node)].service != 0) listed.push_back(node);
  }
  return listed;
}

Result<TimeWindowConstraint> nodeWindow(const FileNode& node, std::int64_t epoch) {
  TimeWindowConstraint window{node.id, true, 0, 0, 1};
  // The file's times count from 0 and are moved to the epoch: with epoch 1000, ready 30 and due 90
  // give 1030 to 1090. Either sum may leave 64 bits, in which case the builtin returns true.
  if (__builtin_add_overflow(epoch, node.ready, &window.FromTime) ||
      __builtin_add_overflow(epoch, node.due, &window.ToTime)) {
    return failure<TimeWindowConstraint>(
        *LineReader(node.line).fault(cat("the window ", number(node.ready), " to ", number(node.due),
                                         " passes the end of the clock from epoch ", number(epoch))));
  }
  return {window, {}};
}

// Couriers 0 to m - 1 carry two parcels each and hold one more delivery in
// their previous plan; the deliveries are those whose pickups are ready
// first, dealt out in turn. Carried parcels are no longer deliveries not
// started; those in a previous plan stay listed, which the planner sets
// aside since their drop is planned already.
Error putInProgress(const LiLimFile& file, VehicleRoutingProblemInstance& instance) {
  constexpr std::int64_t Carried = 2;
  constexpr std::int64_t Committed = 1;
  const std::int64_t couriers = instance.NumPlansToCreate;
  // A fifth of the couriers, rounded up: 5 give 1, 6 give 2, 12 give 3. With no couriers the outer
  // minimum gives 0, so nothing is dealt out and the loop with its modulo never runs.
  const std::int64_t loaded = std::min(std::max<std::int64_t>(1, (couriers + 4) / 5), couriers);
  std::vector<DeliveryPair> order = file.pairs;
  auto ready = [&](const DeliveryPair& pair) { return file.nodes[static_cast<std::size_t>(pair[0])].ready; };
  // A stable sort keeps pairs with equal ready times in pickup-id order, so the same file gives
  // the same deal.
  std::stable_sort(order.begin(), order.end(),
                   [&](const DeliveryPair& a, const DeliveryPair& b) { return ready(a) < ready(b); });
  const std::int64_t needed = loaded * (Carried + Committed);
  // Keeps the index into the sorted pairs in range: 12 couriers mean 3 loaded ones and 9
  // deliveries.
  if (needed > static_cast<std::int64_t>(order.size())) {
    return cat("deliveries in progress for ", counted(loaded, "courier", "couriers"), " take ",
               counted(needed, "delivery", "deliveries"), ", the file has ", std::to_string(order.size()));
  }
  // Each courier gets a plan, empty for those without a committed delivery, so that the list can
  // be indexed by courier.
  instance.PreviousPlans.assign(static_cast<std::size_t>(couriers), {});
  std::vector<std::int64_t> load(static_cast<std::size_t>(couriers), 0);
  std::vector<DeliveryPair> carried;
  for (std::int64_t i = 0; i < needed; ++i) {
    const DeliveryPair& pair = order[static_cast<std::size_t>(i)];
    // With 3 loaded couriers, deliveries 0 to 5 are carried, by couriers 0, 1, 2, 0, 1, 2, and
    // deliveries 6 to 8 go to their previous plans.
    const std::int64_t courier = i % loaded;
    if (i < loaded * Carried) {
      // The parcel is already on board, so the entry pairs the courier with the drop node and
      // leaves out the pickup.
      instance.DeliveriesInProgress.push_back({courier, pair[1]});
      std::int64_t& courierLoad = load[static_cast<std::size_t>(courier)];
      if (__builtin_add_overflow(courierLoad, file.nodes[static_cast<std::size_t>(pair[0])].demand,
                                 &courierLoad)) {
        return cat("courier ", number(courier), " would start with a load beyond 64 bits");
      }
      carried.push_back(pair);
    } else {
      auto& plan = instance.PreviousPlans[static_cast<std::size_t>(courier)];
      // The pickup goes in before its drop, the order in which the courier visits them.
      plan.push_back(pair[0]);
      plan.push_back(pair[1]);
    }
  }
  // The list must already hold the file's pairs, which readLiLim puts there before the call. No
  // pair occurs twice, so each carried one removes a single entry.
  std::erase_if(instance.DeliveriesNotStarted, [&](const DeliveryPair& pair) {
    return std::find(carried.begin(), carried.end(), pair) != carried.end();
  });
  // Without capacities the loads are computed but not stored or compared.
  if (!instance.CourierCapacities.empty()) {
    for (std::int64_t courier = 0; courier < loaded; ++courier) {
      const std::int64_t carriedLoad = load[static_cast<std::size_t>(courier)];
      if (carriedLoad > file.capacity) {
        return cat("courier ", number(courier), " would start with load ", number(carriedLoad),
                   " over the capacity ", number(file.capacity));
      }
    }
    // Replaces the zeros readLiLim set; couriers beyond the loaded ones keep 0. Parcels of 10 and
    // 20 make a start load of 30.
    instance.StartUtilizations = std::move(load);
  }
  return {};
}

}  // namespace

Result<VehicleRoutingProblemInstance> readLiLim(std::string_view text, const LiLimOptions& options) {
  using Instance = VehicleRoutingProblemInstance;
  auto [file, error] = parseLiLim(text);
  if (error) return failure<Instance>(std::move(*error));
  // A count in the options takes the place of the file's. It has not been checked yet, so both
  // bounds are tested below.
  const std::int64_t couriers = options.couriers.value_or(file.vehicles);
  if (couriers < 0) return failure<Instance>(cat("the courier count ", number(couriers), " is negative"));
  if (couriers > MaxCouriers) {
    return failure<Instance>(cat("the courier count ", number(couriers), " is above ", number(MaxCouriers)));
  }
  const auto size = static_cast<std::size_t>(couriers);

  Instance instance;
  instance.CarDurationMatrix.assign(file.nodes.size(), std::vector<double>(file.nodes.size()));
  for (std::size_t from = 0; from < file.nodes.size(); ++from) {
    for (std::size_t to = 0; to < file.nodes.size(); ++to) {
      const double dx = file.nodes[from].x - file.nodes[to].x;
      const double dy = file.nodes[from].y - file.nodes[to].y;
      // Straight-line distance over speed: from (0, 0) to (30, 40) at speed 2 it is 50 / 2 = 25.
      const double duration = std::sqrt(dx * dx + dy * dy) / file.speed;
      // Finite coordinates are not enough: a difference of 1e200 overflows when squared.
      if (!std::isfinite(duration)) {
        // Named at the later node: the pairs before it all had a travel time.
        return failure<Instance>(*LineReader(file.nodes[std::max(from, to)].line)
                                      .fault(cat("the travel time from node ", std::to_string(from),
                                                 " to node ", std::to_string(to), " is beyond a double")));
      }
      instance.CarDurationMatrix[from][to] = duration;
    }
  }
  instance.NumPlansToCreate = couriers;
  // Every courier starts and ends at the depot, node 0.
  instance.Starts.assign(size, 0);
  instance.Ends.assign(size, 0);
  std::vector<Node> pickups;
  std::vector<Node> drops;
  for (const DeliveryPair& pair : file.pairs) {
    pickups.push_back(pair[0]);
    drops.push_back(pair[1]);
  }
  instance.PickupServiceTime = kindServiceTime(file, pickups);
  instance.DropServiceTime = kindServiceTime(file, drops);
  instance.PickupNodes = servicedNodes(file, pickups, instance.PickupServiceTime);
  instance.DropNodes = servicedNodes(file, drops, instance.DropServiceTime);
  // All pairs for now; putInProgress takes out the carried ones.
  instance.DeliveriesNotStarted = file.pairs;
  for (const FileNode& node : file.nodes) {
    auto [window, windowError] = nodeWindow(node, options.epoch);
    if (windowError) return failure<Instance>(std::move(*windowError));
    instance.NodeTimeWindows.emplace_back(window);
  }
  if (options.capacities) {
    instance.CourierCapacities.assign(size, file.capacity);
    instance.StartUtilizations.assign(size, 0);
    // One demand per node in id order, the depot's 0 and the negative ones of deliveries included.
    for (const FileNode& node : file.nodes) instance.NodeDemands.push_back(node.demand);
  }
  // This comes last because it reads the courier count, the capacities and the open deliveries set
  // above, and then changes the deliveries and start loads.
  if (options.inProgress) {
    if (Error progressError = putInProgress(file, instance))
      return failure<Instance>(std::move(*progressError));
  }
  return {std::move(instance), {}};
}

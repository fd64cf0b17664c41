#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/local_time.h"
#include "base/text.h"
#include "explain/plan_report.h"

StopRoles::StopRoles(const VehicleRoutingProblemInstance& instance) {
  pickups_.insert(instance.PickupNodes.begin(), instance.PickupNodes.end());
  drops_.insert(instance.DropNodes.begin(), instance.DropNodes.end());
  for (const DeliveryPair& pair : instance.DeliveriesInProgress) onBoard_.insert(pair[1]);
  for (const DeliveryPair& pair : instance.DeliveriesNotStarted) {
    dropsOf_[pair[0]].push_back(pair[1]);
    pickupsOf_[pair[1]].push_back(pair[0]);
  }
}

std::vector<StopRole> StopRoles::ofPlan(const std::vector<Node>& nodes) const {
  std::unordered_map<Node, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < nodes.size(); ++i) positions[nodes[i]].push_back(i);
  // The first of the candidates standing in the plan on the right side of i.
  auto partnerIn = [&](const auto& lookup, Node node, std::size_t i, bool after, StopRole& role) {
    const auto candidates = lookup.find(node);
    if (candidates == lookup.end()) return;
    for (const Node candidate : candidates->second) {
      const auto at = positions.find(candidate);
      if (at == positions.end()) continue;
      for (const std::size_t j : at->second) {
        if (after ? j > i : j < i) {
          role.hasPartner = true;
          role.partner = candidate;
          return;
        }
      }
    }
  };

  std::vector<StopRole> roles(nodes.size());
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node node = nodes[i];
    StopRole& role = roles[i];
    if (drops_.count(node) != 0) {
      role.kind = StopKind::Drop;
    } else if (pickups_.count(node) != 0) {
      role.kind = StopKind::Pickup;
    } else if (onBoard_.count(node) != 0 || pickupsOf_.count(node) != 0) {
      role.kind = StopKind::Drop;
    } else if (dropsOf_.count(node) != 0) {
      role.kind = StopKind::Pickup;
    }
    if (role.kind == StopKind::Pickup) partnerIn(dropsOf_, node, i, true, role);
    if (role.kind == StopKind::Drop) {
      partnerIn(pickupsOf_, node, i, false, role);
      role.onBoard = !role.hasPartner && onBoard_.count(node) != 0;
    }
  }
  if (!roles.empty()) roles[0].kind = StopKind::Start;
  return roles;
}

std::vector<Node> planNodes(const PlanExplanation& plan) {
  std::vector<Node> nodes;
  nodes.reserve(plan.stops.size() + plan.unscoredNodes.size());
  for (const StopExplanation& stop : plan.stops) nodes.push_back(stop.node);
  nodes.insert(nodes.end(), plan.unscoredNodes.begin(), plan.unscoredNodes.end());
  return nodes;
}

const char* stopKindName(StopKind kind) {
  switch (kind) {
    case StopKind::Start:
      return "start";
    case StopKind::Pickup:
      return "pickup";
    case StopKind::Drop:
      return "drop";
    case StopKind::Other:
      break;
  }
  return "stop";
}

std::string stopRoleText(const StopRole& role) {
  std::string text = stopKindName(role.kind);
  if (role.onBoard) return cat(text, " on board");
  if (!role.hasPartner) return text;
  return cat(text, role.kind == StopKind::Pickup ? " >" : " <", number(role.partner));
}

std::string windowText(const TimeWindowConstraint& window) {
  const std::string from = window.FromTime > 0 ? hoursMinutesSecondsText(window.FromTime) : "..";
  const std::string to = window.ToTime < MaxTimestampValue ? hoursMinutesSecondsText(window.ToTime) : "open";
  return cat(from, "-", to, " w", number(window.Weight), window.IsHard ? " hard" : "");
}

namespace {

// --- the table ---

struct Column {
  std::string_view heading;
  bool alignLeft;
};

constexpr Column StopColumns[] = {{"", true},        {"#", false},       {"node", false},   {"kind", true},
                                  {"arrival", true}, {"+s", false},      {"wait", false},   {"start", true},
                                  {"+s", false},     {"service", false}, {"travel", false}, {"room", false},
                                  {"late", false},   {"cost", false},    {"windows", true}};
constexpr std::size_t ColumnCount = std::size(StopColumns);

using Row = std::vector<std::string>;

// The largest lateness among the late windows; a late stop has one at least.
std::int64_t largestLateness(const StopExplanation& stop) {
  bool any = false;
  std::int64_t largest = 0;
  for (const WindowLateness& judged : stop.windows) {
    if (judged.late && (!any || judged.lateness > largest)) largest = judged.lateness;
    any = any || judged.late;
  }
  return largest;
}

std::string windowsCell(const StopExplanation& stop) {
  std::string cell;
  for (const WindowLateness& judged : stop.windows) {
    if (!cell.empty()) cell += "; ";
    cell += windowText(judged.window);
    if (judged.late) cell += cat(" late ", number(judged.lateness), " s");
  }
  return cell.empty() ? "-" : cell;
}

Row stopRow(const PlanExplanation& plan, std::size_t index, const StopRole& role) {
  const StopExplanation& stop = plan.stops[index];
  const bool breach = plan.capacityBreached && index + 1 == plan.stops.size();
  std::string mark = cat(stop.late ? "*" : "", breach ? "X" : "");
  return Row{std::move(mark),
             number(static_cast<std::int64_t>(index)),
             number(stop.node),
             stopRoleText(role),
             hoursMinutesSecondsDayText(stop.arrival, plan.startEta),
             number(wrappingSub(stop.arrival, plan.startEta)),
             number(stop.wait),
             hoursMinutesSecondsDayText(stop.serviceStart, plan.startEta),
             number(wrappingSub(stop.serviceStart, plan.startEta)),
             stop.leaves ? number(stop.serviceTime) : cat("(", number(stop.serviceTime), ")"),
             stop.leaves ? number(stop.travel) : "-",
             plan.withCapacities ? number(stop.roomAfter) : "-",
             stop.late ? cat("+", number(largestLateness(stop)), " s") : "",
             stop.late ? number(stop.latenessCost) : "",
             windowsCell(stop)};
}

void appendRows(std::string& out, const std::vector<Row>& rows) {
  std::size_t widths[ColumnCount] = {};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < ColumnCount; ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const Row& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < ColumnCount; ++c) {
      const std::size_t pad = widths[c] - row[c].size();
      const bool last = c + 1 == ColumnCount;
      if (StopColumns[c].alignLeft) {
        line += row[c];
        if (!last) line.append(pad, ' ');
      } else {
        line.append(pad, ' ');
        line += row[c];
      }
      if (!last) line += "  ";
    }
    line += "\n";
    out += line;
  }
}

std::string planHeading(const PlanExplanation& plan) {
  std::string heading = cat("courier ", number(plan.courier), ": ");
  if (plan.stops.empty()) return cat(heading, "no stops");
  const std::size_t nodes = plan.stops.size() + plan.unscoredNodes.size();
  heading += cat(number(static_cast<std::int64_t>(nodes)), nodes == 1 ? " node" : " nodes", ", clock starts ",
                 dateTimeZoneText(plan.startEta));
  if (plan.withCapacities) {
    heading +=
        cat(", capacity ", number(plan.capacity), " with room ", number(plan.startRoom), " at the start");
  }
  return heading;
}

std::string scoreLine(const PlanExplanation& plan) {
  if (plan.stops.empty()) return "score 0";
  if (plan.capacityBreached) {
    const StopExplanation& breach = plan.stops.back();
    std::string line = cat("score ", number(plan.score), ": capacity breach at stop ",
                           number(static_cast<std::int64_t>(plan.stops.size() - 1)), " (node ",
                           number(breach.node), "), room ", number(breach.roomAfter), " after it");
    if (!plan.unscoredNodes.empty()) {
      line += "; not reached by the scoring walk:";
      for (const Node node : plan.unscoredNodes) line += cat(" ", number(node));
    }
    return line;
  }
  return cat("score ", number(plan.score), " = weighted lateness ", number(plan.weightedLateness),
             " + half of ", number(plan.elapsed), " s elapsed (", number(plan.halfElapsed), ")");
}

// --- JSON ---

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Members are written in order; each call adds one, with the comma before it.
class JsonObject {
 public:
  explicit JsonObject(std::string& out, std::string_view indent) : out_(out), indent_(indent) { out_ += "{"; }
  void key(std::string_view name) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_ += indent_;
    out_ += "  ";
    appendQuoted(out_, name);
    out_ += ": ";
  }
  void integer(std::string_view name, std::int64_t value) {
    key(name);
    out_ += number(value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    appendQuoted(out_, value);
  }
  void null(std::string_view name) {
    key(name);
    out_ += "null";
  }
  void close() {
    if (!first_) {
      out_ += "\n";
      out_ += indent_;
    }
    out_ += "}";
  }

 private:
  std::string& out_;
  std::string_view indent_;
  bool first_ = true;
};

void appendWindow(std::string& out, const WindowLateness& judged) {
  out += cat("{\"from_time\": ", number(judged.window.FromTime),
             ", \"to_time\": ", number(judged.window.ToTime), ", \"weight\": ", number(judged.window.Weight),
             ", \"is_hard\": ", judged.window.IsHard ? "true" : "false",
             ", \"late\": ", judged.late ? "true" : "false", ", \"lateness\": ", number(judged.lateness),
             ", \"cost\": ", number(judged.cost), "}");
}

void appendStop(std::string& out, const PlanExplanation& plan, std::size_t index, const StopRole& role) {
  const StopExplanation& stop = plan.stops[index];
  const std::string indent = "        ";
  JsonObject object(out, indent);
  object.integer("position", static_cast<std::int64_t>(index));
  object.integer("node", stop.node);
  object.text("kind", stopKindName(role.kind));
  if (role.hasPartner) {
    object.integer("partner", role.partner);
  } else {
    object.null("partner");
  }
  object.boolean("on_board", role.onBoard);
  object.integer("arrival", stop.arrival);
  object.integer("arrival_offset", wrappingSub(stop.arrival, plan.startEta));
  object.text("arrival_clock", hoursMinutesSecondsDayText(stop.arrival, plan.startEta));
  object.integer("wait", stop.wait);
  object.integer("service_start", stop.serviceStart);
  object.integer("service_start_offset", wrappingSub(stop.serviceStart, plan.startEta));
  object.text("service_start_clock", hoursMinutesSecondsDayText(stop.serviceStart, plan.startEta));
  object.integer("service_time", stop.serviceTime);
  object.boolean("leaves", stop.leaves);
  object.integer("travel_to_next", stop.travel);
  object.boolean("late", stop.late);
  object.integer("lateness_cost", stop.latenessCost);
  if (plan.withCapacities) {
    object.integer("room_after", stop.roomAfter);
  } else {
    object.null("room_after");
  }
  object.boolean("capacity_breach", plan.capacityBreached && index + 1 == plan.stops.size());
  object.key("windows");
  out += "[";
  for (std::size_t w = 0; w < stop.windows.size(); ++w) {
    if (w > 0) out += ", ";
    appendWindow(out, stop.windows[w]);
  }
  out += "]";
  object.close();
}

void appendPlan(std::string& out, const PlanExplanation& plan, const StopRoles& stopRoles) {
  const std::vector<StopRole> roles = stopRoles.ofPlan(planNodes(plan));
  JsonObject object(out, "    ");
  object.integer("courier", plan.courier);
  object.key("nodes");
  out += "[";
  std::size_t count = 0;
  for (const StopExplanation& stop : plan.stops) out += cat(count++ == 0 ? "" : ", ", number(stop.node));
  for (const Node node : plan.unscoredNodes) out += cat(count++ == 0 ? "" : ", ", number(node));
  out += "]";
  object.integer("score", plan.score);
  object.integer("weighted_lateness", plan.weightedLateness);
  object.integer("elapsed", plan.elapsed);
  object.integer("half_elapsed", plan.halfElapsed);
  object.integer("start_eta", plan.startEta);
  if (plan.stops.empty()) {
    object.null("start_clock");
  } else {
    object.text("start_clock", dateTimeZoneText(plan.startEta));
  }
  object.boolean("with_capacities", plan.withCapacities);
  if (plan.withCapacities) {
    object.integer("capacity", plan.capacity);
    object.integer("start_room", plan.startRoom);
  } else {
    object.null("capacity");
    object.null("start_room");
  }
  object.boolean("capacity_breached", plan.capacityBreached);
  if (plan.capacityBreached) {
    object.integer("breach_position", static_cast<std::int64_t>(plan.stops.size() - 1));
  } else {
    object.null("breach_position");
  }
  object.key("unscored_nodes");
  out += "[";
  for (std::size_t i = 0; i < plan.unscoredNodes.size(); ++i)
    out += cat(i == 0 ? "" : ", ", number(plan.unscoredNodes[i]));
  out += "]";
  object.key("stops");
  out += "[";
  for (std::size_t i = 0; i < plan.stops.size(); ++i) {
    out += i == 0 ? "\n        " : ",\n        ";
    appendStop(out, plan, i, roles[i]);
  }
  out += plan.stops.empty() ? "]" : "\n      ]";
  object.close();
}

}  // namespace

std::string explanationTable(const PlanReport& report) {
  const StopRoles roles(*report.instance);
  std::string out;
  out += "Explained plans";
  if (!report.title.empty()) out += cat(" of ", report.title);
  out +=
      ". Times are local; +s counts seconds from the courier's clock start. * marks a late stop, X where the "
      "load "
      "breaks the capacity; room is the load room left after the stop. A service time in parentheses is not "
      "counted: "
      "the clock stops when service at the last stop begins.\n";
  std::int64_t stops = 0;
  std::int64_t lateStops = 0;
  for (const PlanExplanation& plan : report.plans) {
    out += cat("\n", planHeading(plan), "\n");
    if (!plan.stops.empty()) {
      std::vector<Row> rows;
      rows.reserve(plan.stops.size() + 1);
      Row heading;
      for (const Column& column : StopColumns) heading.emplace_back(column.heading);
      rows.push_back(std::move(heading));
      const std::vector<StopRole> planRoles = roles.ofPlan(planNodes(plan));
      for (std::size_t i = 0; i < plan.stops.size(); ++i) {
        rows.push_back(stopRow(plan, i, planRoles[i]));
        lateStops += plan.stops[i].late;
      }
      appendRows(out, rows);
      stops += static_cast<std::int64_t>(plan.stops.size());
    }
    out += cat(scoreLine(plan), "\n");
  }
  out += cat("\nsum of scores: ", number(scoreSum(report.plans)), " (",
             number(static_cast<std::int64_t>(report.plans.size())), " couriers, ", number(stops), " stops, ",
             number(lateStops), " late)\n");
  return out;
}

std::string explanationJson(const PlanReport& report) {
  const StopRoles roles(*report.instance);
  std::string out;
  JsonObject object(out, "");
  object.text("title", report.title);
  object.integer("score_sum", scoreSum(report.plans));
  object.key("plans");
  out += "[";
  for (std::size_t k = 0; k < report.plans.size(); ++k) {
    out += k == 0 ? "\n    " : ",\n    ";
    appendPlan(out, report.plans[k], roles);
  }
  out += report.plans.empty() ? "]" : "\n  ]";
  object.close();
  out += "\n";
  return out;
}

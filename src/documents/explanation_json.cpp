/*
 * Writes a plan report as indented JSON text. One output string is passed down from
 * explanationJson through appendPlan and appendStop to appendWindow, and each level appends in
 * document order, so an inner object must be closed before its parent goes on. The arrays, with
 * their brackets, commas and line breaks, are written by hand between the JsonObject calls. Values
 * that do not apply are written as null, which keeps the set of keys the same for every plan and
 * stop.
 */
#include "documents/explanation_json.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/local_time.h"
#include "base/text.h"
#include "base/wrapping.h"
#include "explain/stop_roles.h"
#include "json/json_writer.h"

namespace {

void appendWindow(std::string& out, const WindowLateness& judged) {
  JsonObject object = JsonObject::oneLine(out);
  object.integer("from_time", judged.window.FromTime);
  object.integer("to_time", judged.window.ToTime);
  object.integer("weight", judged.window.Weight);
  object.boolean("is_hard", judged.window.IsHard);
  object.boolean("late", judged.late);
  object.integer("lateness", judged.lateness);
  object.integer("cost", judged.cost);
  object.close();
}

void appendStop(std::string& out, const PlanExplanation& plan, std::size_t index, const StopRole& role) {
  const StopExplanation& stop = plan.stops[index];
  const std::string indent = "        ";
  JsonObject object(out, indent);
  object.integer("position", static_cast<std::int64_t>(index));
  object.integer("node", stop.node);
  object.text("kind", stopKindName(role.kind));
  // Null rather than a number, since 0 is itself a valid node.
  if (role.hasPartner) {
    object.integer("partner", role.partner);
  } else {
    object.null("partner");
  }
  object.boolean("on_board", role.onBoard);
  object.integer("arrival", stop.arrival);
  // Seconds since the plan's start: arrival 1000 with startEta 940 gives 60. Extreme times wrap
  // instead of overflowing.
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
  // Without capacities the room means nothing, and a 0 here would read as a full courier.
  if (plan.withCapacities) {
    object.integer("room_after", stop.roomAfter);
  } else {
    object.null("room_after");
  }
  // A breach belongs to the last stop of the walk, so earlier stops say false even in a breached
  // plan.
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
  // Roles are worked out over the whole node list but read by stop index below, so planNodes has
  // to give the scored stops first and in order.
  const std::vector<StopRole> roles = stopRoles.ofPlan(planNodes(plan));
  JsonObject object(out, "    ");
  object.integer("courier", plan.courier);
  object.key("nodes");
  out += "[";
  // The count runs on through both loops, so the comma is right even when there are no stops:
  // stops 4 and 7 with unscored node 9 give [4, 7, 9].
  std::size_t count = 0;
  for (const StopExplanation& stop : plan.stops) out += cat(count++ == 0 ? "" : ", ", number(stop.node));
  for (const Node node : plan.unscoredNodes) out += cat(count++ == 0 ? "" : ", ", number(node));
  out += "]";
  object.integer("score", plan.score);
  object.integer("weighted_lateness", plan.weightedLateness);
  object.integer("elapsed", plan.elapsed);
  object.integer("half_elapsed", plan.halfElapsed);
  object.integer("start_eta", plan.startEta);
  // With no stops there is no walk to date, so the clock text is null while start_eta keeps its
  // number.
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
    // The same stop that appendStop marks with capacity_breach: with 4 stops, position 3.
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
    // The eight spaces match the indent appendStop gives its object, so the opening and closing
    // braces line up.
    out += i == 0 ? "\n        " : ",\n        ";
    appendStop(out, plan, i, roles[i]);
  }
  // An empty list stays "[]" on one line; otherwise the bracket goes on a line of its own, level
  // with the plan's keys.
  out += plan.stops.empty() ? "]" : "\n      ]";
  object.close();
}

}  // namespace

std::string explanationJson(const PlanReport& report) {
  // Built once from the instance and shared by all plans. The report only points to the instance,
  // which must therefore still be alive here.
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
  // Closed by hand before the final line feed, so that the feed comes after the whole document.
  object.close();
  out += "\n";
  return out;
}

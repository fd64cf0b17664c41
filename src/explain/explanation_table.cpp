/*
 * Renders a plan report as plain text: a legend, then for each courier a heading, a table of stops
 * and a score line, and at the end the totals. Cells are first collected as strings in rows, since
 * the column widths are known only when the whole table is. StopColumns fixes the order and
 * alignment of the cells, and stopRow has to fill them in that same order. The figures of a plan
 * come from its explanation; what is worked out here is offsets from the clock start, the largest
 * lateness and the counts.
 */
#include "explain/explanation_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/local_time.h"
#include "base/text.h"
#include "base/wrapping.h"
#include "explain/stop_roles.h"

namespace {

// --- the table ---

struct Column {
  std::string_view heading;
  bool alignLeft;
};

// The position in this array links a heading to its cell in stopRow, so a column is added or moved
// in both places. The two "+s" columns belong to the time on their left.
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
    // The flag lets the first late window set the value whatever it is, instead of competing with
    // the initial 0. Late windows of 30 and 90 beside a window of 120 that is not late give 90.
    if (judged.late && (!any || judged.lateness > largest)) largest = judged.lateness;
    any = any || judged.late;
  }
  return largest;
}

std::string windowsCell(const StopExplanation& stop) {
  std::string cell;
  for (const WindowLateness& judged : stop.windows) {
    if (!cell.empty()) cell += "; ";
    cell += windowText(judged);
    if (judged.late) cell += cat(" late ", number(judged.lateness), " s");
  }
  return cell.empty() ? "-" : cell;
}

Row stopRow(const PlanExplanation& plan, std::size_t index, const StopRole& role) {
  const StopExplanation& stop = plan.stops[index];
  // A breached plan has its breach at the last explained stop, so the X goes there. A stop that is
  // late as well shows "*X".
  const bool breach = plan.capacityBreached && index + 1 == plan.stops.size();
  std::string mark = cat(stop.late ? "*" : "", breach ? "X" : "");
  // One cell for each entry of StopColumns, as appendRows indexes rows up to ColumnCount. At a
  // stop the courier does not leave, a service time of 120 appears as (120) and the travel as "-".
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

// Works in two passes: the first finds the widest cell of each column, the second pads to it.
// Widths count bytes. A right-aligned "12" in a column of width 4 gets two spaces in front.
void appendRows(std::string& out, const std::vector<Row>& rows) {
  std::size_t widths[ColumnCount] = {};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < ColumnCount; ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const Row& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < ColumnCount; ++c) {
      // Cannot wrap below zero, because the width is the maximum over these same rows.
      const std::size_t pad = widths[c] - row[c].size();
      const bool last = c + 1 == ColumnCount;
      if (StopColumns[c].alignLeft) {
        line += row[c];
        // The last column gets no padding, so lines do not end in spaces.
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
  // Nodes the scoring walk did not reach are counted too: 3 stops and 2 unscored nodes read "5
  // nodes", while the table has 3 rows.
  const std::size_t nodes = plan.stops.size() + plan.unscoredNodes.size();
  heading += cat(number(static_cast<std::int64_t>(nodes)), nodes == 1 ? " node" : " nodes", ", clock starts ",
                 dateTimeZoneText(plan.startEta));
  if (plan.withCapacities) {
    heading +=
        cat(", capacity ", number(plan.capacity), " with room ", number(plan.startRoom), " at the start");
  }
  return heading;
}

// Has three forms: a plan without stops, a plan cut off by a capacity breach, and a full score
// with its parts. The empty case must come first, since the breach case reads stops.back().
std::string scoreLine(const PlanExplanation& plan) {
  if (plan.stops.empty()) return "score 0";
  if (plan.capacityBreached) {
    const StopExplanation& breach = plan.stops.back();
    // The stop number is the zero-based index, the same as in the "#" column of the table.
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

}  // namespace

std::string explanationTable(const PlanReport& report) {
  // Built once for all plans. The report's instance pointer is dereferenced here, so it must not
  // be null.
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
      // The headings are an ordinary first row, so they count towards the widths: the "arrival"
      // column is at least 7 wide.
      for (const Column& column : StopColumns) heading.emplace_back(column.heading);
      rows.push_back(std::move(heading));
      // Roles are looked up by stop index below, which relies on planNodes listing the stops first
      // and in order.
      const std::vector<StopRole> planRoles = roles.ofPlan(planNodes(plan));
      for (std::size_t i = 0; i < plan.stops.size(); ++i) {
        rows.push_back(stopRow(plan, i, planRoles[i]));
        lateStops += plan.stops[i].late;
      }
      appendRows(out, rows);
      // Counts explained stops, so unscored nodes are left out of the total.
      stops += static_cast<std::int64_t>(plan.stops.size());
    }
    out += cat(scoreLine(plan), "\n");
  }
  out += cat("\nsum of scores: ", number(scoreSum(report.plans)), " (",
             number(static_cast<std::int64_t>(report.plans.size())), " couriers, ", number(stops), " stops, ",
             number(lateStops), " late)\n");
  return out;
}

#include "explain/plan_timeline_svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "base/text.h"
#include "base/wrapping.h"
#include "explain/stop_roles.h"

namespace {

// Page geometry, in pixels.
constexpr double LabelWidth = 190;  // the courier labels left of the plot
constexpr double RightMargin = 36;
constexpr double PlotTop = 128;
constexpr double BusyRowHeight = 40;
constexpr double IdleRowHeight = 20;
constexpr double BarTop = 13;  // within a row
constexpr double BarHeight = 12;
constexpr double LegBarHeight = 5;  // travel and waiting: thinner than service
constexpr double LaneTop = 29;      // the first lane of window spans
constexpr double LaneStep = 3.5;
constexpr double LaneThickness = 2.5;
constexpr int Lanes = 3;

constexpr const char* Font = "DejaVu Sans, Liberation Sans, Arial, Helvetica, sans-serif";

// One palette for the bars, the spans and the legend.
constexpr const char* TravelColour = "#9db4cc";
constexpr const char* WaitColour = "#f4c152";
constexpr const char* PickupColour = "#2a9d8f";
constexpr const char* DropColour = "#5a56c9";
constexpr const char* OtherServiceColour = "#7b8794";
constexpr const char* WindowColour = "#52a37a";
constexpr const char* StartWindowColour = "#e3f1e8";
constexpr const char* LateColour = "#d62839";
constexpr const char* InkColour = "#1f2933";
constexpr const char* MutedColour = "#66727f";
constexpr const char* GridColour = "#e4e8ee";
constexpr const char* StripeColour = "#f6f8fa";

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 allows no control characters but tab and line breaks.
        out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
    }
  }
  return out;
}

// Coordinates with at most two decimals, trailing zeros dropped.
std::string px(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out == "-0" ? "0" : out;
}

std::string seconds(std::int64_t value) { return cat(number(value), " s"); }

// A courier that never leaves its start node gets a thin row.
bool stays(const PlanExplanation& plan) {
  return plan.stops.size() + plan.unscoredNodes.size() <= 1 && !plan.capacityBreached;
}

// A time axis over [start, end] seconds mapped onto the plot's width.
struct Axis {
  double start = 0;
  double end = 1;
  double left = 0;
  double width = 1;

  // Far-off times (wrapped sums, open window ends) stay just outside the plot.
  double x(double t) const {
    const double at = left + (t - start) / (end - start) * width;
    if (std::isnan(at)) return left;  // a span too small for doubles at far-off times
    return std::clamp(at, left - 40, left + width + 40);
  }
};

// A time on the axis as Unix seconds; the axis may reach past int64 when the
// plans' times wrapped, and a cast from there would be undefined.
std::int64_t toTime(double t) {
  constexpr double two63 = 9223372036854775808.0;
  if (!(t > -two63)) return INT64_MIN;
  if (!(t < two63)) return INT64_MAX;
  return static_cast<std::int64_t>(t);
}

// The ticks of the axis, counted rather than summed: at times near the ends of
// int64 a double cannot hold a one-second step.
std::vector<double> ticks(const Axis& axis, double step) {
  const double count = std::min(std::round((axis.end - axis.start) / step), 400.0);
  std::vector<double> times;
  for (double i = 0; i <= count; ++i) times.push_back(axis.start + i * step);
  return times;
}

// The first step at least `wanted` seconds that reads well on a clock.
double tickStep(double wanted) {
  static constexpr std::array<double, 18> clockSteps = {
      1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  for (const double step : clockSteps) {
    if (step >= wanted) return step;
  }
  // Beyond a day: 1, 2 or 5 times a power of ten days.
  double days = 1;
  for (;;) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      if (factor * days * 86400 >= wanted) return factor * days * 86400;
    }
    days *= 10;
  }
}

struct Layout {
  Axis axis;
  double step = 60;   // seconds between ticks
  double offset = 0;  // local zone's seconds east of UTC, so ticks fall on round local times
  double width = 0;
  double height = 0;
  double plotBottom = 0;
  std::vector<double> rowTops;  // by courier
};

// The time span worth drawing: every bar, and the window bounds close to them.
Layout makeLayout(const PlanReport& report) {
  Layout layout;
  double first = 0, last = 0;
  bool any = false;
  std::size_t longest = 0;
  for (const PlanExplanation& plan : report.plans) {
    longest = std::max(longest, plan.stops.size());
    for (const StopExplanation& stop : plan.stops) {
      const double from = static_cast<double>(stop.arrival);
      const double to = static_cast<double>(stop.serviceStart) + static_cast<double>(stop.serviceTime);
      if (!any) first = last = from;
      any = true;
      first = std::min({first, from, static_cast<double>(stop.serviceStart)});
      last = std::max({last, to, from});
    }
  }
  if (!any) last = 3600;
  // Window bounds widen the span by a quarter at most on either side.
  const double reach = std::max(last - first, 60.0) / 4;
  double low = first, high = last;
  for (const PlanExplanation& plan : report.plans) {
    for (const StopExplanation& stop : plan.stops) {
      for (const WindowLateness& judged : stop.windows) {
        const auto from = static_cast<double>(judged.window.FromTime);
        const auto to = static_cast<double>(judged.window.ToTime);
        if (judged.window.FromTime > 0 && from >= first - reach) low = std::min(low, from);
        if (to >= first - reach && to <= last + reach) {
          low = std::min(low, to);
          high = std::max(high, to);
        }
      }
    }
  }
  low = std::max(low, first - reach);
  high = std::min(high, last + reach);
  if (high - low < 60) high = low + 60;

  const double plotWidth = std::clamp(static_cast<double>(longest) * 24.0, 1100.0, 4000.0);
  layout.step = tickStep((high - low) / (plotWidth / 105.0));
  layout.offset = static_cast<double>(utcOffsetAt(toTime(low)));
  layout.axis.start = std::floor((low + layout.offset) / layout.step) * layout.step - layout.offset;
  layout.axis.end = std::ceil((high + layout.offset) / layout.step) * layout.step - layout.offset;
  if (layout.axis.end <= layout.axis.start) layout.axis.end = layout.axis.start + layout.step;
  layout.axis.left = LabelWidth;
  layout.axis.width = plotWidth;

  double y = PlotTop;
  for (const PlanExplanation& plan : report.plans) {
    layout.rowTops.push_back(y);
    y += stays(plan) ? IdleRowHeight : BusyRowHeight;
  }
  layout.plotBottom = y;
  layout.width = LabelWidth + plotWidth + RightMargin;
  layout.height = y + 78;
  return layout;
}

class SvgWriter {
 public:
  std::string& out() { return out_; }

  void rect(double x, double y, double width, double height, std::string_view fill,
            std::string_view extra = {}) {
    if (width < 0) {
      x += width;
      width = -width;
    }
    out_ += cat("<rect x=\"", px(x), "\" y=\"", px(y), "\" width=\"", px(std::max(width, 0.6)),
                "\" height=\"", px(height), "\" fill=\"", fill, "\"");
    if (!extra.empty()) out_ += cat(" ", extra);
    out_ += "/>";
  }

  void line(double x1, double y1, double x2, double y2, std::string_view stroke, double width,
            std::string_view extra = {}) {
    out_ += cat("<line x1=\"", px(x1), "\" y1=\"", px(y1), "\" x2=\"", px(x2), "\" y2=\"", px(y2),
                "\" stroke=\"", stroke, "\" stroke-width=\"", px(width), "\"");
    if (!extra.empty()) out_ += cat(" ", extra);
    out_ += "/>";
  }

  void text(double x, double y, std::string_view content, std::string_view attributes) {
    out_ += cat("<text x=\"", px(x), "\" y=\"", px(y), "\" ", attributes, ">", escaped(content), "</text>");
  }

  void title(std::string_view content) { out_ += cat("<title>", escaped(content), "</title>"); }

 private:
  std::string out_;
};

const char* serviceColour(StopKind kind) {
  switch (kind) {
    case StopKind::Pickup:
      return PickupColour;
    case StopKind::Drop:
      return DropColour;
    case StopKind::Start:
    case StopKind::Other:
      break;
  }
  return OtherServiceColour;
}

std::string clockFrom(std::int64_t time, std::int64_t start) {
  return cat(hoursMinutesSecondsDayText(time, start), " (+", number(wrappingSub(time, start)), " s)");
}

std::string stopTooltip(const PlanExplanation& plan, std::size_t index, const StopRole& role) {
  const StopExplanation& stop = plan.stops[index];
  std::string text =
      cat("courier ", number(plan.courier), ", stop ", number(static_cast<std::int64_t>(index)), ": node ",
          number(stop.node), " (", stopRoleText(role), ")");
  text += cat("\narrival ", clockFrom(stop.arrival, plan.startEta));
  if (stop.wait != 0) text += cat("\nwait ", seconds(stop.wait));
  text += cat("\nservice start ", clockFrom(stop.serviceStart, plan.startEta));
  text += cat("\nservice ", seconds(stop.serviceTime), stop.leaves ? "" : " (not counted: last stop)");
  for (const WindowLateness& judged : stop.windows) {
    text += cat("\nwindow ", windowText(judged.window));
    if (judged.late) text += cat(": late ", seconds(judged.lateness), ", cost ", number(judged.cost));
  }
  if (plan.withCapacities) text += cat("\nload room after ", number(stop.roomAfter));
  if (plan.capacityBreached && index + 1 == plan.stops.size())
    text += "\nCAPACITY BREACH: the walk stops here";
  return text;
}

void drawAxis(SvgWriter& svg, const Layout& layout, double y, bool above) {
  const Axis& axis = layout.axis;
  const bool withSeconds = layout.step < 60;
  svg.line(axis.left, y, axis.left + axis.width, y, MutedColour, 1);
  for (const double t : ticks(axis, layout.step)) {
    const double x = axis.x(t);
    svg.line(x, y, x, above ? y - 4 : y + 4, MutedColour, 1);
    const std::int64_t time = toTime(t);
    const std::string label = layout.step >= 86400 ? dateTimeZoneText(time).substr(0, 10)
                                                   : axisClockText(time, withSeconds, toTime(axis.start));
    svg.text(x, above ? y - 8 : y + 16, label,
             cat("text-anchor=\"middle\" font-size=\"11\" fill=\"", MutedColour, "\""));
  }
}

void drawGrid(SvgWriter& svg, const Layout& layout) {
  const Axis& axis = layout.axis;
  svg.out() += cat("<g stroke=\"", GridColour, "\" stroke-width=\"1\">");
  for (const double t : ticks(axis, layout.step)) {
    const double x = axis.x(t);
    svg.out() += cat("<line x1=\"", px(x), "\" y1=\"", px(PlotTop), "\" x2=\"", px(x), "\" y2=\"",
                     px(layout.plotBottom), "\"/>");
  }
  svg.out() += "</g>";
}

struct LegendItem {
  const char* label;
  const char* fill;
  double height;
  const char* extra;
};

void drawLegend(SvgWriter& svg, double x, double y) {
  const LegendItem items[] = {
      {"travel", TravelColour, LegBarHeight, ""},
      {"waiting for a window", WaitColour, LegBarHeight, ""},
      {"pickup service", PickupColour, BarHeight, ""},
      {"drop service", DropColour, BarHeight, ""},
      {"other stop", OtherServiceColour, BarHeight, ""},
      {"start window", StartWindowColour, BarHeight + 6, ""},
      {"time window", WindowColour, LaneThickness + 0.5, ""},
      {"late: window and lateness", LateColour, LaneThickness + 0.5, ""},
  };
  for (const LegendItem& item : items) {
    svg.rect(x, y - item.height / 2, 22, item.height, item.fill, item.extra);
    svg.text(x + 28, y + 4, item.label, cat("font-size=\"12\" fill=\"", InkColour, "\""));
    x += 40 + 6.6 * static_cast<double>(std::string_view(item.label).size());
  }
  // A late stop: its service outlined in red.
  svg.rect(x, y - BarHeight / 2, 22, BarHeight, DropColour,
           cat("stroke=\"", LateColour, "\" stroke-width=\"2\""));
  svg.text(x + 28, y + 4, "late stop", cat("font-size=\"12\" fill=\"", InkColour, "\""));
  x += 40 + 6.6 * 9;
  svg.out() += cat("<path d=\"M", px(x + 5), " ", px(y - 6), "l12 12m0 -12l-12 12\" stroke=\"", LateColour,
                   "\" stroke-width=\"2.5\" stroke-linecap=\"round\"/>");
  svg.text(x + 28, y + 4, "capacity breach", cat("font-size=\"12\" fill=\"", InkColour, "\""));
}

// Spans of one row's windows, each in the first lane where it overlaps no other.
struct Span {
  double x1, x2;
  const StopExplanation* stop;
  std::size_t stopIndex;
  const WindowLateness* judged;
};

std::vector<int> assignLanes(const std::vector<Span>& spans) {
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return spans[a].x1 < spans[b].x1; });
  std::array<double, Lanes> laneEnds;
  laneEnds.fill(-1e9);
  std::vector<int> lanes(spans.size(), 0);
  for (const std::size_t i : order) {
    int chosen = 0;
    for (int lane = 0; lane < Lanes; ++lane) {
      if (laneEnds[static_cast<std::size_t>(lane)] + 1.5 < spans[i].x1) {
        chosen = lane;
        break;
      }
      if (laneEnds[static_cast<std::size_t>(lane)] < laneEnds[static_cast<std::size_t>(chosen)])
        chosen = lane;
    }
    lanes[i] = chosen;
    laneEnds[static_cast<std::size_t>(chosen)] =
        std::max(laneEnds[static_cast<std::size_t>(chosen)], spans[i].x2);
  }
  return lanes;
}

void drawWindows(SvgWriter& svg, const Layout& layout, const PlanExplanation& plan, double top) {
  const Axis& axis = layout.axis;
  std::vector<Span> spans;
  for (std::size_t i = 0; i < plan.stops.size(); ++i) {
    const StopExplanation& stop = plan.stops[i];
    for (const WindowLateness& judged : stop.windows) {
      // The start's windows on time frame the courier's day: a band behind the bars.
      if (i == 0 && !judged.late) {
        const double x1 = judged.window.FromTime > 0 ? axis.x(static_cast<double>(judged.window.FromTime))
                                                     : axis.x(axis.start - 1e9);
        const double x2 = judged.window.ToTime < MaxTimestampValue
                              ? axis.x(static_cast<double>(judged.window.ToTime))
                              : axis.x(axis.end + 1e9);
        svg.out() += "<g>";
        svg.title(cat("courier ", number(plan.courier), " start window ", windowText(judged.window)));
        svg.rect(x1, top + BarTop - 3, std::max(x2 - x1, 1.0), BarHeight + 6, StartWindowColour);
        svg.out() += "</g>";
        continue;
      }
      const double from =
          judged.window.FromTime > 0 ? static_cast<double>(judged.window.FromTime) : axis.start - 1e9;
      const double to = judged.window.ToTime < MaxTimestampValue ? static_cast<double>(judged.window.ToTime)
                                                                 : axis.end + 1e9;
      spans.push_back({axis.x(from), axis.x(std::max(from, to)), &stop, i, &judged});
    }
  }
  const std::vector<int> lanes = assignLanes(spans);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    const double y = top + LaneTop + LaneStep * lanes[i];
    const bool late = span.judged->late;
    svg.out() += "<g>";
    svg.title(cat(
        "node ", number(span.stop->node), " window ", windowText(span.judged->window),
        late ? cat(": late ", seconds(span.judged->lateness), ", cost ", number(span.judged->cost)) : ""));
    svg.rect(span.x1, y, span.x2 - span.x1, LaneThickness, late ? LateColour : WindowColour,
             late ? "" : "fill-opacity=\"0.75\"");
    if (late) {
      // The lateness: from the window's end to the service start.
      const double start = axis.x(static_cast<double>(span.stop->serviceStart));
      svg.line(span.x2, y + LaneThickness / 2, start, y + LaneThickness / 2, LateColour, 1.2,
               "stroke-dasharray=\"3 2\"");
      svg.out() += cat("<circle cx=\"", px(start), "\" cy=\"", px(y + LaneThickness / 2),
                       "\" r=\"2.2\" fill=\"", LateColour, "\"/>");
    }
    svg.out() += "</g>";
  }
}

void drawBreach(SvgWriter& svg, const Layout& layout, const PlanExplanation& plan, double top) {
  const StopExplanation& stop = plan.stops.back();
  const double x =
      layout.axis.x(static_cast<double>(stop.serviceStart) + static_cast<double>(stop.serviceTime)) + 6;
  const double y = top + BarTop + BarHeight / 2;
  std::string unscored;
  for (const Node node : plan.unscoredNodes) unscored += cat(" ", number(node));
  svg.out() += "<g>";
  svg.title(cat("capacity breach at node ", number(stop.node), ": room ", number(stop.roomAfter),
                unscored.empty() ? "" : "\nnot reached by the scoring walk:", unscored));
  svg.out() += cat("<path d=\"M", px(x), " ", px(y - 6), "l12 12m0 -12l-12 12\" stroke=\"", LateColour,
                   "\" stroke-width=\"2.5\" stroke-linecap=\"round\"/>");
  svg.text(x + 18, y + 4, cat("capacity breach: room ", number(stop.roomAfter)),
           cat("font-size=\"11\" font-weight=\"bold\" fill=\"", LateColour, "\""));
  svg.out() += "</g>";
}

void drawRow(SvgWriter& svg, const Layout& layout, const PlanExplanation& plan, const StopRoles& stopRoles,
             double top) {
  const std::vector<StopRole> roles = stopRoles.ofPlan(planNodes(plan));
  const Axis& axis = layout.axis;
  const double barMiddle = top + BarTop + BarHeight / 2;
  drawWindows(svg, layout, plan, top);

  // Travel and waiting first, so that service bars lie on top of them.
  for (std::size_t i = 0; i < plan.stops.size(); ++i) {
    const StopExplanation& stop = plan.stops[i];
    if (stop.wait != 0) {
      const double x1 = axis.x(static_cast<double>(stop.arrival));
      svg.rect(x1, barMiddle - LegBarHeight / 2, axis.x(static_cast<double>(stop.serviceStart)) - x1,
               LegBarHeight, WaitColour);
    }
    if (stop.leaves) {
      const double leave = static_cast<double>(stop.serviceStart) + static_cast<double>(stop.serviceTime);
      const double x1 = axis.x(leave);
      const double x2 = axis.x(leave + static_cast<double>(stop.travel));
      svg.out() += "<g>";
      svg.title(cat("travel node ", number(stop.node), " to node ", number(plan.stops[i + 1].node), ": ",
                    seconds(stop.travel)));
      svg.rect(x1, barMiddle - LegBarHeight / 2, x2 - x1, LegBarHeight, TravelColour);
      svg.out() += "</g>";
    }
  }

  // The clock start: a dark tick where the courier's walk begins.
  const double startX = axis.x(static_cast<double>(plan.startEta));
  svg.line(startX, top + BarTop - 2, startX, top + BarTop + BarHeight + 2, InkColour, 2);

  double lastLabelEnd = -1e9;
  for (std::size_t i = 0; i < plan.stops.size(); ++i) {
    const StopExplanation& stop = plan.stops[i];
    const StopRole& role = roles[i];
    const double x1 = axis.x(static_cast<double>(stop.serviceStart));
    const double x2 = axis.x(static_cast<double>(stop.serviceStart) + static_cast<double>(stop.serviceTime));
    std::string extra = stop.late ? cat("stroke=\"", LateColour, "\" stroke-width=\"2\"") : std::string();
    if (!stop.leaves) extra += " fill-opacity=\"0.55\"";
    svg.out() += "<g class=\"stop\">";
    svg.title(stopTooltip(plan, i, role));
    if (i > 0 || stop.serviceTime > 0) {
      svg.rect(x1, top + BarTop, std::max(x2 - x1, 2.0), BarHeight, serviceColour(role.kind), extra);
    }
    // Node numbers above the bars wherever they fit without touching.
    const std::string label = number(stop.node);
    const double labelWidth = 5.6 * static_cast<double>(label.size());
    const double centre = (x1 + std::max(x2, x1 + 2.0)) / 2;
    if (i > 0 && centre - labelWidth / 2 > lastLabelEnd + 2) {
      svg.text(centre, top + BarTop - 2.5, label,
               cat("text-anchor=\"middle\" font-size=\"9\"", stop.late ? " font-weight=\"bold\"" : "",
                   " fill=\"", stop.late ? LateColour : MutedColour, "\""));
      lastLabelEnd = centre + labelWidth / 2;
    }
    svg.out() += "</g>";
  }
  if (plan.capacityBreached) drawBreach(svg, layout, plan, top);
}

void drawRowLabel(SvgWriter& svg, const PlanExplanation& plan, double top) {
  const double x = 16;
  const std::string ink = cat("fill=\"", InkColour, "\"");
  if (stays(plan)) {
    const std::string where =
        plan.stops.empty() ? std::string("no stops") : cat("stays at node ", number(plan.stops[0].node));
    svg.text(x, top + 14,
             cat("courier ", number(plan.courier), " \u00b7 ", where, plan.score == 0 ? "" : " \u00b7 score ",
                 plan.score == 0 ? "" : number(plan.score)),
             cat("font-size=\"11\" fill=\"", MutedColour, "\""));
    return;
  }
  std::int64_t late = 0;
  for (const StopExplanation& stop : plan.stops) late += stop.late;
  svg.out() += "<g>";
  svg.title(cat("courier ", number(plan.courier), ": score ", number(plan.score), " = weighted lateness ",
                number(plan.weightedLateness), " + half of ", seconds(plan.elapsed), " elapsed"));
  svg.text(x, top + 17, cat("courier ", number(plan.courier)),
           cat("font-size=\"12.5\" font-weight=\"bold\" ", ink));
  const std::size_t nodes = plan.stops.size() + plan.unscoredNodes.size();
  std::string detail = cat("score ", number(plan.score), " \u00b7 ", number(static_cast<std::int64_t>(nodes)),
                           nodes == 1 ? " node" : " nodes");
  if (late > 0) detail += cat(" \u00b7 ", number(late), " late");
  const bool warn = plan.capacityBreached || late > 0;
  svg.text(x, top + 31,
           plan.capacityBreached ? cat("capacity breach \u00b7 score ", number(plan.score)) : detail,
           cat("font-size=\"10.5\" fill=\"", warn ? LateColour : MutedColour, "\""));
  svg.out() += "</g>";
}

}  // namespace

std::string timelineSvg(const PlanReport& report) {
  const Layout layout = makeLayout(report);
  const StopRoles roles(*report.instance);
  SvgWriter svg;
  std::string& out = svg.out();
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += cat("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"", px(layout.width),
             "\" height=\"", px(layout.height), "\" viewBox=\"0 0 ", px(layout.width), " ", px(layout.height),
             "\" font-family=\"", Font, "\">\n");
  // Hovering a stop outlines it; the tooltip tells the rest.
  out += "<style>.stop:hover rect{stroke:#1f2933;stroke-width:1.5}</style>\n";
  svg.rect(0, 0, layout.width, layout.height, "#ffffff");

  std::int64_t stops = 0, late = 0, busy = 0;
  for (const PlanExplanation& plan : report.plans) {
    stops += static_cast<std::int64_t>(plan.stops.size());
    busy += !stays(plan);
    for (const StopExplanation& stop : plan.stops) late += stop.late;
  }
  const std::string heading = cat("Plans", report.title.empty() ? "" : " of ", report.title);
  svg.text(16, 32, heading, cat("font-size=\"20\" font-weight=\"bold\" fill=\"", InkColour, "\""));
  svg.text(16, 54,
           cat(number(static_cast<std::int64_t>(report.plans.size())), " couriers, ", number(busy),
               " leaving their start \u00b7 ", number(stops), " stops, ", number(late),
               " late \u00b7 sum of scores ", number(scoreSum(report.plans))),
           cat("font-size=\"13\" fill=\"", MutedColour, "\""));
  drawLegend(svg, 16, 84);
  out += "\n";

  // Alternate stripes behind the rows, then the grid, then each row.
  for (std::size_t k = 0; k < report.plans.size(); ++k) {
    const double top = layout.rowTops[k];
    const double height = (k + 1 < layout.rowTops.size() ? layout.rowTops[k + 1] : layout.plotBottom) - top;
    if (k % 2 == 1) svg.rect(0, top, layout.width, height, StripeColour);
  }
  drawGrid(svg, layout);
  drawAxis(svg, layout, PlotTop - 2, true);
  drawAxis(svg, layout, layout.plotBottom + 2, false);
  out += cat("\n<defs><clipPath id=\"plot\"><rect x=\"", px(layout.axis.left - 8), "\" y=\"", px(PlotTop),
             "\" width=\"", px(layout.axis.width + RightMargin + 8), "\" height=\"",
             px(layout.plotBottom - PlotTop), "\"/></clipPath></defs>\n");

  for (std::size_t k = 0; k < report.plans.size(); ++k) {
    const PlanExplanation& plan = report.plans[k];
    drawRowLabel(svg, plan, layout.rowTops[k]);
    if (!stays(plan)) {
      out += "<g clip-path=\"url(#plot)\">";
      drawRow(svg, layout, plan, roles, layout.rowTops[k]);
      out += "</g>";
    }
    out += "\n";
  }

  // "YYYY-MM-DD HH:MM:SS ZONE": the axis title takes the date and the zone.
  const std::string start = dateTimeZoneText(toTime(layout.axis.start));
  const bool converted = start.size() > 20 && start[0] != '@';
  svg.text(layout.axis.left + layout.axis.width / 2, layout.plotBottom + 40,
           converted ? cat("local time (", start.substr(20), "), ", start.substr(0, 10))
                     : std::string("local time"),
           cat("text-anchor=\"middle\" font-size=\"12\" fill=\"", InkColour, "\""));
  svg.text(16, layout.plotBottom + 64,
           "Bars: travel, waiting and service per stop, from each courier's clock start (dark tick). Spans "
           "below: the "
           "stops' time windows. A faded last service does not count: the clock stops when it begins. Hover "
           "for details.",
           cat("font-size=\"11\" fill=\"", MutedColour, "\""));
  out += "</svg>\n";
  return out;
}

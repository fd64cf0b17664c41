#include "explain/plan_timeline_svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "base/text.h"
#include "base/wrapping.h"
#include "explain/stop_roles.h"

namespace {

// Page geometry, in pixels.
constexpr double MinimumLabelWidth = 190;  // the courier labels left of the plot
constexpr double MaximumLabelWidth = 600;
constexpr double Margin = 16;  // left of the texts, and kept free at the right edge
constexpr double RightMargin = 36;
constexpr double LegendTop = 84;
constexpr double LegendLineHeight = 24;
constexpr double BusyRowHeight = 40;
constexpr double IdleRowHeight = 20;
constexpr double BarTop = 13;  // within a row
constexpr double BarHeight = 12;
constexpr double LegBarHeight = 5;  // travel and waiting: thinner than service
constexpr double LaneTop = 29;      // the first lane of window spans
constexpr double LaneStep = 3.5;
constexpr double LaneThickness = 2.5;
constexpr int Lanes = 3;
// The time axis comes back after this many rows, so that a tall picture
// reads without scrolling back to its top.
constexpr std::size_t RowsPerAxis = 20;
constexpr double AxisBandHeight = 24;
constexpr double LabelGap = 4;  // the least room between two texts on one line
constexpr double ListLineHeight = 16;

// Font sizes.
constexpr double HeadingSize = 20;
constexpr double SummarySize = 13;
constexpr double LegendSize = 12;
constexpr double AxisSize = 11;
constexpr double NodeLabelSize = 9;
constexpr double CourierSize = 12.5;
constexpr double DetailSize = 10.5;
constexpr double NoteSize = 11;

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

// Advance widths of DejaVu Sans, the first font asked for and the widest of
// those named, in 1/2048 em, for the characters from ' ' to '~'. Texts are
// measured with them to keep them apart and inside the canvas; the other
// fonts set the same text narrower.
constexpr std::array<std::uint16_t, 95> AsciiAdvances = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
    2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
    1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
    1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
    1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};

// The width of the text set in `size` px, an upper estimate: bold sets
// DejaVu Sans up to 15% wider; beyond ASCII, the separators drawn here have
// their own widths and any other character counts a whole em.
double textWidth(std::string_view text, double size, bool bold = false) {
  double units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      units += AsciiAdvances[byte - 0x20];
    } else if (text.substr(i, 2) == "\u00b7") {
      units += 651;
      ++i;
    } else if (text.substr(i, 3) == "\u2013") {
      units += 1024;
      i += 2;
    } else if (byte < 0x80 || byte >= 0xC0) {
      units += 2048;  // a control character shown as '?', or the lead byte of a character
    }
  }
  return units / 2048 * size * (bold ? 1.15 : 1.0);
}

// The text cut to fit `width`, with an ellipsis where it was cut, never
// inside a UTF-8 sequence.
std::string fitted(std::string_view text, double size, bool bold, double width) {
  if (textWidth(text, size, bold) <= width) return std::string(text);
  const std::string_view ellipsis = "\u2026";
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (textWidth(text.substr(0, end), size, bold) + textWidth(ellipsis, size, bold) <= width) break;
  }
  return cat(text.substr(0, end), ellipsis);
}

// The pieces, each ending in its separator, as lines no wider than `width`;
// a piece too wide for a line of its own is cut.
std::vector<std::string> wrapped(const std::vector<std::string>& pieces, double size, double width) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& piece : pieces) {
    if (!line.empty() && textWidth(cat(line, piece), size) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += piece;
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& each : lines) each = fitted(each, size, false, width);
  return lines;
}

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

// Couriers that stay at their start and score nothing there have nothing to
// show but their number: they share one list below the rows.
bool folded(const PlanExplanation& plan) {
  return stays(plan) && plan.score == 0 && (plan.stops.empty() || !plan.stops[0].late);
}

// "3, 5\u20137, 12": courier numbers, ascending, with runs as ranges.
std::vector<std::string> courierRanges(const std::vector<std::int64_t>& couriers) {
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < couriers.size();) {
    std::size_t j = i;
    while (j + 1 < couriers.size() && couriers[j + 1] == couriers[j] + 1) ++j;
    ranges.push_back(j == i ? number(couriers[i]) : cat(number(couriers[i]), "\u2013", number(couriers[j])));
    i = j + 1;
  }
  return ranges;
}

// The folded couriers as list pieces: by start node, then those without stops.
std::vector<std::string> foldedPieces(const PlanReport& report) {
  std::map<Node, std::vector<std::int64_t>> byStart;
  std::vector<std::int64_t> withoutStops;
  for (const PlanExplanation& plan : report.plans) {
    if (!folded(plan)) continue;
    if (plan.stops.empty()) {
      withoutStops.push_back(plan.courier);
    } else {
      byStart[plan.stops[0].node].push_back(plan.courier);
    }
  }
  // Each piece ends in its separator, so that a line may end after any.
  std::vector<std::string> pieces;
  auto add = [&](std::string lead, const std::vector<std::int64_t>& couriers) {
    std::vector<std::string> ranges = courierRanges(couriers);
    ranges[0] = cat(lead, couriers.size() == 1 ? " courier " : " couriers ", ranges[0]);
    for (const std::string& range : ranges) pieces.push_back(cat(range, ", "));
    pieces.back().replace(pieces.back().size() - 2, 2, "; ");
  };
  for (const auto& [node, couriers] : byStart) add(cat("at node ", number(node), ":"), couriers);
  if (!withoutStops.empty()) add("without stops:", withoutStops);
  if (!pieces.empty()) pieces.back().resize(pieces.back().size() - 2);
  return pieces;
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

// What a courier's label says, in one or two lines.
struct RowLabel {
  std::string name;    // bold, on the first line; empty for a thin row
  std::string detail;  // below the name, or the thin row's one line
  bool warn = false;   // late or breached: in red
};

RowLabel rowLabel(const PlanExplanation& plan) {
  if (stays(plan)) {
    const std::string where =
        plan.stops.empty() ? std::string("no stops") : cat("stays at node ", number(plan.stops[0].node));
    return {{},
            cat("courier ", number(plan.courier), " \u00b7 ", where, " \u00b7 score ", number(plan.score)),
            false};
  }
  std::int64_t late = 0;
  for (const StopExplanation& stop : plan.stops) late += stop.late;
  const std::size_t nodes = plan.stops.size() + plan.unscoredNodes.size();
  std::string detail = cat("score ", number(plan.score), " \u00b7 ", counted(nodes, "node", "nodes"));
  if (late > 0) detail += cat(" \u00b7 ", number(late), " late");
  if (plan.capacityBreached) detail = cat("capacity breach \u00b7 score ", number(plan.score));
  return {cat("courier ", number(plan.courier)), std::move(detail), plan.capacityBreached || late > 0};
}

double rowLabelWidth(const RowLabel& label) {
  return std::max(textWidth(label.name, CourierSize, true),
                  textWidth(label.detail, label.name.empty() ? NoteSize : DetailSize));
}

struct LegendItem {
  const char* label;
  const char* fill;
  double height;
  const char* extra;
  bool breachMark;  // drawn as the breach's cross, not as a bar
};

constexpr LegendItem LegendItems[] = {
    {"travel", TravelColour, LegBarHeight, "", false},
    {"waiting for a window", WaitColour, LegBarHeight, "", false},
    {"pickup service", PickupColour, BarHeight, "", false},
    {"drop service", DropColour, BarHeight, "", false},
    {"other stop", OtherServiceColour, BarHeight, "", false},
    {"start window", StartWindowColour, BarHeight + 6, "", false},
    {"time window", WindowColour, LaneThickness + 0.5, "", false},
    {"late: window and lateness", LateColour, LaneThickness + 0.5, "", false},
    {"late stop", DropColour, BarHeight, "stroke=\"#d62839\" stroke-width=\"2\"", false},
    {"capacity breach", LateColour, 0, "", true},
};

// Where each legend item goes, wrapping to a new line at the canvas edge.
struct LegendPlace {
  double x, y;
};

std::vector<LegendPlace> legendPlaces(double canvasWidth) {
  std::vector<LegendPlace> places;
  double x = Margin, y = LegendTop;
  for (const LegendItem& item : LegendItems) {
    const double width = 28 + textWidth(item.label, LegendSize);
    if (x > Margin && x + width > canvasWidth - Margin) {
      x = Margin;
      y += LegendLineHeight;
    }
    places.push_back({x, y});
    x += width + 18;
  }
  return places;
}

struct Layout {
  Axis axis;
  double step = 60;   // seconds between ticks
  double offset = 0;  // local zone's seconds east of UTC, so ticks fall on round local times
  double width = 0;
  double height = 0;
  double plotTop = 0;
  double plotBottom = 0;                 // below the last row
  std::vector<double> rowTops;           // by courier; unused for a folded one
  std::vector<double> axisBands;         // tops of the axes repeated between rows
  std::vector<LegendPlace> legend;       // by legend item
  std::vector<std::string> foldedLines;  // the list of folded couriers, wrapped
  double foldedTop = 0;
  double notesTop = 0;
};

// The time span worth drawing: every bar, and the window bounds close to them.
Layout makeLayout(const PlanReport& report) {
  Layout layout;
  double first = 0, last = 0;
  bool any = false;
  std::size_t longest = 0;
  double labelWidth = MinimumLabelWidth;
  for (const PlanExplanation& plan : report.plans) {
    longest = std::max(longest, plan.stops.size());
    if (!folded(plan)) labelWidth = std::max(labelWidth, rowLabelWidth(rowLabel(plan)) + Margin + 14);
    for (const StopExplanation& stop : plan.stops) {
      const double from = static_cast<double>(stop.arrival);
      const double to = static_cast<double>(stop.serviceStart) + static_cast<double>(stop.serviceTime);
      if (!any) first = last = from;
      any = true;
      first = std::min({first, from, static_cast<double>(stop.serviceStart)});
      last = std::max({last, to, from});
    }
  }
  labelWidth = std::min(labelWidth, MaximumLabelWidth);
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
  layout.axis.left = labelWidth;
  layout.axis.width = plotWidth;
  layout.width = labelWidth + plotWidth + RightMargin;

  layout.legend = legendPlaces(layout.width);
  layout.plotTop = layout.legend.back().y + 44;
  double y = layout.plotTop;
  std::size_t drawn = 0;
  for (const PlanExplanation& plan : report.plans) {
    layout.rowTops.push_back(y);
    if (folded(plan)) continue;
    if (drawn > 0 && drawn % RowsPerAxis == 0) {
      layout.axisBands.push_back(y);
      y += AxisBandHeight;
      layout.rowTops.back() = y;
    }
    ++drawn;
    y += stays(plan) ? IdleRowHeight : BusyRowHeight;
  }
  layout.plotBottom = y;
  layout.foldedTop = y + 62;
  const std::vector<std::string> pieces = foldedPieces(report);
  if (!pieces.empty()) {
    layout.foldedLines = wrapped(pieces, NoteSize, layout.width - 2 * Margin);
  }
  layout.notesTop =
      layout.foldedLines.empty()
          ? layout.foldedTop
          : layout.foldedTop + ListLineHeight * static_cast<double>(layout.foldedLines.size() + 1) + 8;
  layout.height = layout.notesTop + 2 * ListLineHeight + 8;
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
    text += cat("\nwindow ", windowText(judged));
    if (judged.late) text += cat(": late ", seconds(judged.lateness), ", cost ", number(judged.cost));
  }
  if (plan.withCapacities) text += cat("\nload room after ", number(stop.roomAfter));
  if (plan.capacityBreached && index + 1 == plan.stops.size())
    text += "\nCAPACITY BREACH: the walk stops here";
  return text;
}

// A tick's label: the clock time, or the date when ticks are days apart;
// a time the C library cannot convert keeps its whole "@seconds" form.
std::string tickLabel(const Layout& layout, double t) {
  const std::int64_t time = toTime(t);
  if (layout.step < 86400) return axisClockText(time, layout.step < 60, toTime(layout.axis.start));
  const std::string date = dateTimeZoneText(time);
  return date[0] == '@' ? date : date.substr(0, 10);
}

// The axis line at `y` with its ticks and labels above or below it. A label
// that would touch the one before it is left out, and none leaves the canvas.
void drawAxis(SvgWriter& svg, const Layout& layout, double y, bool above) {
  const Axis& axis = layout.axis;
  svg.line(axis.left, y, axis.left + axis.width, y, MutedColour, 1);
  double lastEnd = -1e9;
  for (const double t : ticks(axis, layout.step)) {
    const double x = axis.x(t);
    svg.line(x, y, x, above ? y - 4 : y + 4, MutedColour, 1);
    const std::string label = tickLabel(layout, t);
    const double width = textWidth(label, AxisSize);
    const double centre = std::clamp(x, width / 2 + 2, layout.width - width / 2 - 2);
    if (centre - width / 2 < lastEnd + 2 * LabelGap) continue;
    svg.text(centre, above ? y - 8 : y + 16, label,
             cat("text-anchor=\"middle\" font-size=\"", px(AxisSize), "\" fill=\"", MutedColour, "\""));
    lastEnd = centre + width / 2;
  }
}

void drawGrid(SvgWriter& svg, const Layout& layout) {
  const Axis& axis = layout.axis;
  svg.out() += cat("<g stroke=\"", GridColour, "\" stroke-width=\"1\">");
  for (const double t : ticks(axis, layout.step)) {
    const double x = axis.x(t);
    svg.out() += cat("<line x1=\"", px(x), "\" y1=\"", px(layout.plotTop), "\" x2=\"", px(x), "\" y2=\"",
                     px(layout.plotBottom), "\"/>");
  }
  svg.out() += "</g>";
}

void drawLegend(SvgWriter& svg, const Layout& layout) {
  for (std::size_t i = 0; i < std::size(LegendItems); ++i) {
    const LegendItem& item = LegendItems[i];
    const auto [x, y] = layout.legend[i];
    if (item.breachMark) {
      svg.out() += cat("<path d=\"M", px(x + 5), " ", px(y - 6), "l12 12m0 -12l-12 12\" stroke=\"",
                       LateColour, "\" stroke-width=\"2.5\" stroke-linecap=\"round\"/>");
    } else {
      svg.rect(x, y - item.height / 2, 22, item.height, item.fill, item.extra);
    }
    svg.text(x + 28, y + 4, item.label, cat("font-size=\"", px(LegendSize), "\" fill=\"", InkColour, "\""));
  }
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
      const double from =
          judged.window.FromTime > 0 ? static_cast<double>(judged.window.FromTime) : axis.start - 1e9;
      // An open end runs off the plot; one that the service passed is charged, so it is drawn where it is.
      const double to = endsOpen(judged) ? axis.end + 1e9 : static_cast<double>(judged.window.ToTime);
      // The start's windows on time frame the courier's day: a band behind the bars.
      if (i == 0 && !judged.late) {
        const double x1 = axis.x(from);
        const double x2 = axis.x(to);
        svg.out() += "<g>";
        svg.title(cat("courier ", number(plan.courier), " start window ", windowText(judged)));
        svg.rect(x1, top + BarTop - 3, std::max(x2 - x1, 1.0), BarHeight + 6, StartWindowColour);
        svg.out() += "</g>";
        continue;
      }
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
        "node ", number(span.stop->node), " window ", windowText(*span.judged),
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

// The cross after the breach stop, inside the plot, and its text beside it:
// to the right where it fits in the canvas, else to the left on a backing.
void drawBreach(SvgWriter& svg, const Layout& layout, const PlanExplanation& plan, double top) {
  const Axis& axis = layout.axis;
  const StopExplanation& stop = plan.stops.back();
  const double end = axis.x(static_cast<double>(stop.serviceStart) + static_cast<double>(stop.serviceTime));
  const double x = std::clamp(end + 6, axis.left, axis.left + axis.width);
  const double y = top + BarTop + BarHeight / 2;
  std::string unscored;
  for (const Node node : plan.unscoredNodes) unscored += cat(" ", number(node));
  svg.out() += "<g>";
  svg.title(cat("capacity breach at node ", number(stop.node), ": room ", number(stop.roomAfter),
                unscored.empty() ? "" : "\nnot reached by the scoring walk:", unscored));
  svg.out() += cat("<path d=\"M", px(x), " ", px(y - 6), "l12 12m0 -12l-12 12\" stroke=\"", LateColour,
                   "\" stroke-width=\"2.5\" stroke-linecap=\"round\"/>");
  const std::string text = cat("capacity breach: room ", number(stop.roomAfter));
  const double width = textWidth(text, AxisSize, true);
  const std::string style =
      cat("font-size=\"", px(AxisSize), "\" font-weight=\"bold\" fill=\"", LateColour, "\"");
  if (x + 18 + width <= layout.width - 4) {
    svg.text(x + 18, y + 4, text, style);
  } else {
    const double right = std::max(x - 6, axis.left + width);
    svg.rect(right - width - 3, y - 8, width + 6, 16, "#ffffff", "fill-opacity=\"0.9\"");
    svg.text(right, y + 4, text, cat("text-anchor=\"end\" ", style));
  }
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

  // Node numbers above the bars, each kept LabelGap from the one before and
  // inside the canvas; one that does not fit is left to the stop's tooltip.
  const double labelLeft = axis.left;
  const double labelRight = layout.width - 2;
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
    const std::string label = number(stop.node);
    const double width = textWidth(label, NodeLabelSize, stop.late);
    const double barCentre = (x1 + std::max(x2, x1 + 2.0)) / 2;
    const double centre = std::clamp(barCentre, labelLeft + width / 2, labelRight - width / 2);
    const bool onPlot = barCentre >= axis.left && barCentre <= axis.left + axis.width;
    if (i > 0 && onPlot && centre - width / 2 >= lastLabelEnd + LabelGap) {
      svg.text(centre, top + BarTop - 2.5, label,
               cat("text-anchor=\"middle\" font-size=\"", px(NodeLabelSize), "\"",
                   stop.late ? " font-weight=\"bold\"" : "", " fill=\"", stop.late ? LateColour : MutedColour,
                   "\""));
      lastLabelEnd = centre + width / 2;
    }
    svg.out() += "</g>";
  }
  if (plan.capacityBreached) drawBreach(svg, layout, plan, top);
}

void drawRowLabel(SvgWriter& svg, const Layout& layout, const PlanExplanation& plan, double top) {
  const RowLabel label = rowLabel(plan);
  const double room = layout.axis.left - Margin - 8;
  if (label.name.empty()) {
    svg.text(Margin, top + 14, fitted(label.detail, NoteSize, false, room),
             cat("font-size=\"", px(NoteSize), "\" fill=\"", MutedColour, "\""));
    return;
  }
  svg.out() += "<g>";
  svg.title(cat("courier ", number(plan.courier), ": score ", number(plan.score), " = weighted lateness ",
                number(plan.weightedLateness), " + half of ", seconds(plan.elapsed), " elapsed"));
  svg.text(Margin, top + 17, fitted(label.name, CourierSize, true, room),
           cat("font-size=\"", px(CourierSize), "\" font-weight=\"bold\" fill=\"", InkColour, "\""));
  svg.text(Margin, top + 31, fitted(label.detail, DetailSize, false, room),
           cat("font-size=\"", px(DetailSize), "\" fill=\"", label.warn ? LateColour : MutedColour, "\""));
  svg.out() += "</g>";
}

// The couriers that never leave their start, as one wrapped list with the
// whole of it in the tooltip.
void drawFolded(SvgWriter& svg, const Layout& layout, const PlanReport& report) {
  std::int64_t count = 0;
  for (const PlanExplanation& plan : report.plans) count += folded(plan);
  if (count == 0) return;
  const std::string heading =
      cat(counted(count, "courier never leaves its start", "couriers never leave their start"), " and score",
          count == 1 ? "s" : "", " 0:");
  std::string whole = cat(heading, "\n");
  for (const std::string& line : layout.foldedLines) whole += line;
  svg.out() += "<g class=\"folded\">";
  svg.title(whole);
  double y = layout.foldedTop;
  svg.text(Margin, y, heading,
           cat("font-size=\"", px(CourierSize), "\" font-weight=\"bold\" fill=\"", InkColour, "\""));
  for (const std::string& line : layout.foldedLines) {
    y += ListLineHeight;
    svg.text(Margin, y, line, cat("font-size=\"", px(NoteSize), "\" fill=\"", MutedColour, "\""));
  }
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
  const std::string shownHeading = fitted(heading, HeadingSize, true, layout.width - 2 * Margin);
  svg.out() += "<g>";
  if (shownHeading != heading) svg.title(heading);
  svg.text(Margin, 32, shownHeading,
           cat("font-size=\"", px(HeadingSize), "\" font-weight=\"bold\" fill=\"", InkColour, "\""));
  svg.out() += "</g>";
  svg.text(
      Margin, 54,
      cat(counted(static_cast<std::int64_t>(report.plans.size()), "courier", "couriers"), ", ", number(busy),
          busy == 1 ? " leaves its start" : " leave their start", " \u00b7 ", counted(stops, "stop", "stops"),
          ", ", number(late), " late \u00b7 sum of scores ", number(scoreSum(report.plans))),
      cat("font-size=\"", px(SummarySize), "\" fill=\"", MutedColour, "\""));
  drawLegend(svg, layout);
  out += "\n";

  // Alternate stripes behind the drawn rows, then the grid, the axes, and each row.
  std::size_t drawn = 0;
  for (std::size_t k = 0; k < report.plans.size(); ++k) {
    const PlanExplanation& plan = report.plans[k];
    if (folded(plan)) continue;
    const double height = stays(plan) ? IdleRowHeight : BusyRowHeight;
    if (drawn++ % 2 == 1) svg.rect(0, layout.rowTops[k], layout.width, height, StripeColour);
  }
  drawGrid(svg, layout);
  drawAxis(svg, layout, layout.plotTop - 2, true);
  for (const double bandTop : layout.axisBands) {
    svg.rect(layout.axis.left, bandTop, layout.axis.width, AxisBandHeight, "#ffffff");
    drawAxis(svg, layout, bandTop + AxisBandHeight - 4, true);
  }
  drawAxis(svg, layout, layout.plotBottom + 2, false);
  out += cat("\n<defs><clipPath id=\"plot\"><rect x=\"", px(layout.axis.left - 8), "\" y=\"",
             px(layout.plotTop), "\" width=\"", px(layout.axis.width + RightMargin + 8), "\" height=\"",
             px(layout.plotBottom - layout.plotTop), "\"/></clipPath></defs>\n");

  for (std::size_t k = 0; k < report.plans.size(); ++k) {
    const PlanExplanation& plan = report.plans[k];
    if (folded(plan)) continue;
    drawRowLabel(svg, layout, plan, layout.rowTops[k]);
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
  drawFolded(svg, layout, report);
  const std::string note = cat("font-size=\"", px(NoteSize), "\" fill=\"", MutedColour, "\"");
  svg.text(
      Margin, layout.notesTop + ListLineHeight,
      "Bars: travel, waiting and service per stop, from each courier's clock start (dark tick). Spans below: "
      "the stops' time windows.",
      note);
  svg.text(Margin, layout.notesTop + 2 * ListLineHeight,
           "A faded last service does not count: the clock stops when it begins. Hover for details.", note);
  out += "</svg>\n";
  return out;
}

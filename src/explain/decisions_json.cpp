#include "explain/decisions_json.h"

#include <cstdint>
#include <string_view>

#include "json/json_writer.h"

namespace {

std::string_view kindName(DeliveryKind kind) {
  return kind == DeliveryKind::InProgress ? "in_progress" : "not_started";
}

std::string_view reasonName(NoTrialReason reason) {
  switch (reason) {
    case NoTrialReason::EmptyPlan:
      return "empty_plan";
    case NoTrialReason::OverCapacity:
      return "over_capacity";
    case NoTrialReason::WalkFails:
      return "walk_fails";
  }
  return "walk_fails";
}

template <class Values>
void integers(JsonObject& object, std::string& out, std::string_view name, const Values& values) {
  object.key(name);
  out += '[';
  bool first = true;
  for (const auto value : values) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(value);
  }
  out += ']';
}

void writeAlternative(std::string& out, const Alternative& alternative) {
  JsonObject object = JsonObject::oneLine(out);
  object.integer("courier", static_cast<std::int64_t>(alternative.courier));
  if (alternative.reason) {
    object.text("reason", reasonName(*alternative.reason));
    if (*alternative.reason == NoTrialReason::WalkFails) object.text("text", alternative.text);
  } else {
    integers(object, out, "positions", alternative.positions);
    object.integer("difference", alternative.difference);
  }
  object.close();
}

void writeDecision(std::string& out, const Decision& decision) {
  JsonObject object = JsonObject::oneLine(out);
  object.integer("order", static_cast<std::int64_t>(decision.order));
  object.text("kind", kindName(decision.kind));
  integers(object, out, "delivery", decision.delivery);
  if (decision.sortKey == 0) {
    object.null("sort_key");
  } else {
    object.integer("sort_key", decision.sortKey);
  }
  if (decision.placed) {
    object.integer("courier", static_cast<std::int64_t>(decision.courier));
    integers(object, out, "positions", decision.positions);
    object.integer("difference", decision.difference);
  } else {
    object.null("courier");
    object.null("positions");
    object.null("difference");
  }
  object.key("alternatives");
  out += '[';
  for (std::size_t a = 0; a < decision.alternatives.size(); ++a) {
    if (a > 0) out += ", ";
    writeAlternative(out, decision.alternatives[a]);
  }
  out += ']';
  if (decision.margin) {
    object.integer("margin", *decision.margin);
  } else {
    object.null("margin");
  }
  object.close();
}

void writeSetAside(std::string& out, const SetAside& setAside) {
  JsonObject object = JsonObject::oneLine(out);
  object.text("kind", kindName(setAside.kind));
  integers(object, out, "delivery", setAside.delivery);
  object.text("reason", "drop_planned");
  object.text("where", setAside.where == PlannedAt::Start ? "start" : "previous_plan");
  object.integer("courier", static_cast<std::int64_t>(setAside.courier));
  object.close();
}

template <class Records, class Write>
void writeList(std::string& out, const Records& records, Write write) {
  out += '[';
  for (std::size_t r = 0; r < records.size(); ++r) {
    out += r == 0 ? "\n    " : ",\n    ";
    write(out, records[r]);
  }
  out += records.empty() ? "]" : "\n  ]";
}

}  // namespace

std::string decisionsJson(const PlanDecisions& decisions) {
  std::string out;
  JsonObject document(out, "");
  document.key("decisions");
  writeList(out, decisions.decisions, writeDecision);
  document.key("set_aside");
  writeList(out, decisions.setAside, writeSetAside);
  if (decisions.ending) document.text("error", *decisions.ending);
  document.close();
  out += '\n';
  return out;
}

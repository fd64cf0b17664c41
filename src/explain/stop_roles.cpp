/*
 * Labels the nodes of a plan as start, pickup, drop or other, and names the other end of a
 * delivery where the plan holds it. The constructor turns the instance's lists into lookups once;
 * ofPlan then reads them without changing them, so one object serves many plans. stopRoleText
 * renders a single role as text.
 */
#include "explain/stop_roles.h"

#include <cstddef>

#include "base/text.h"

StopRoles::StopRoles(const VehicleRoutingProblemInstance& instance) {
  pickups_.insert(instance.PickupNodes.begin(), instance.PickupNodes.end());
  drops_.insert(instance.DropNodes.begin(), instance.DropNodes.end());
  // The pickup end is not kept, so this list gives such a parcel no partner.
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
    // Document order decides, not distance: with drops 8 and 9 for pickup 5, the plan 0, 5, 9, 8
    // pairs 5 with 8.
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
  // Index 0 is skipped here but is in positions, so a drop can still be paired with a pickup at
  // the start node.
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
      // A matching pickup earlier in the plan wins over the parcel being on board from the start.
      role.onBoard = !role.hasPartner && onBoard_.count(node) != 0;
    }
  }
  if (!roles.empty()) roles[0].kind = StopKind::Start;
  return roles;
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
  // ofPlan never sets both flags, so testing this one first hides no partner.
  if (role.onBoard) return cat(text, " on board");
  if (!role.hasPartner) return text;
  return cat(text, role.kind == StopKind::Pickup ? " >" : " <", number(role.partner));
}

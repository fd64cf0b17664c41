#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "documents/VRP_instance.h"

enum class StopKind { Start, Pickup, Drop, Other };

// What a node is to its courier: where it starts, or which end of a delivery.
struct StopRole {
  StopKind kind = StopKind::Other;
  bool hasPartner = false;  // the delivery's other end is known
  Node partner = 0;         // the drop of a pickup, the pickup of a drop
  bool onBoard = false;     // the drop of a parcel carried from the start
};

// The roles of the instance's nodes. The first node of a plan is its start;
// a node listed as drop node is a drop, as its service time says, then one
// listed as pickup node, then the ends of the deliveries.
class StopRoles {
 public:
  explicit StopRoles(const VehicleRoutingProblemInstance& instance);

  // The role of each node of a plan, in order. A delivery's ends are matched
  // within the plan, since one pickup node may serve several deliveries.
  std::vector<StopRole> ofPlan(const std::vector<Node>& nodes) const;

 private:
  std::unordered_set<Node> pickups_;
  std::unordered_set<Node> drops_;
  std::unordered_set<Node> onBoard_;
  std::unordered_map<Node, std::vector<Node>> dropsOf_;    // by pickup, in document order
  std::unordered_map<Node, std::vector<Node>> pickupsOf_;  // by drop, in document order
};

const char* stopKindName(StopKind kind);
// "pickup >24", "drop <27", "drop on board", "start", "stop".
std::string stopRoleText(const StopRole& role);

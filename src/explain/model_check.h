#pragma once

#include <cstddef>
#include <vector>

#include "documents/VRP_instance.h"
#include "explain/finding_list.h"
#include "explain/instance_pass.h"
#include "planner/model.h"

// The checks of a decoded instance against the model: every limit the
// planner would cross and every NO ASSIGNMENT FOUND it would answer, each
// with the planner's own text and the path of the value that causes it; then
// data that plans but surely is not meant (warnings). Reads are judged as the
// planner's walks make them, on the plans as they grow delivery by delivery,
// assuming that no capacity breach cuts a walk short.
void checkModel(const VRP& vrp, const InstanceLocations& locations, FindingList& findings);

// Whether the planner gets past its fleet limits and builds plans at all.
bool planCountInRange(const VehicleRoutingProblemInstance& instance);

// Whether the previous plans enter the initial plans: a list for every courier.
bool previousPlansTakenUp(const VehicleRoutingProblemInstance& instance);

// The deliveries the planner places (those whose drop node is not planned
// yet), as indices into the list, in the order it places them.
std::vector<std::size_t> placedDeliveries(const VRP& vrp, const std::vector<DeliveryPair>& deliveries);

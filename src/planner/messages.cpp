/*
 * Turns values the planner refuses into the sentences that end a call. The builders check nothing
 * themselves: the caller has already found the breach and passes in the offending value and the
 * size or limit it was compared with. They share no state, and a pair inside a longer sentence
 * goes through pairText. Only deadlineFailure returns a typed Failure; limit texts get their kind
 * from limitFailure, as in startRoom.
 */
#include "planner/messages.h"

#include "base/deadline.h"
#include "base/text.h"

std::string pairText(const DeliveryPair& pair) {
  return cat("[", std::to_string(pair[0]), ", ", std::to_string(pair[1]), "]");
}

// The courier is signed so that a negative index prints as it was given: "courier -1 is outside
// courier_capacities".
std::string courierOutsideText(std::string_view list, std::int64_t courier, std::size_t entries) {
  return cat("courier ", std::to_string(courier), " is outside ", list, " (",
             counted(entries, "entry", "entries"), ")");
}

std::string nodeOutsideText(std::string_view list, Node node, std::size_t entries) {
  return cat("node ", std::to_string(node), " is outside ", list, " (", counted(entries, "entry", "entries"),
             ")");
}

std::string nodeOutsideRowsText(Node node, std::size_t rows) {
  return cat("node ", std::to_string(node), " is outside car_duration_matrix (", counted(rows, "row", "rows"),
             ")");
}

// Here entries is the length of that one row, as rows may differ in length.
std::string nodeOutsideRowText(Node node, Node row, std::size_t entries) {
  return cat("node ", std::to_string(node), " is outside car_duration_matrix row ", std::to_string(row), " (",
             counted(entries, "entry", "entries"), ")");
}

std::string nullEntryText(std::string_view list, std::size_t entry) {
  return cat(list, " entry ", std::to_string(entry), " is null");
}

std::string negativePlanCountText(std::int64_t couriers) {
  return cat("num_plans_to_create ", std::to_string(couriers), " is negative");
}

// The limit itself is allowed: against MaxPlansToCreate, 1048576 passes and 1048577 is the first
// count above it.
std::string planCountAboveText(std::int64_t couriers, std::int64_t most) {
  return cat("num_plans_to_create ", std::to_string(couriers), " is above ", std::to_string(most));
}

std::string startsBeyondFleetText(std::size_t starts, std::size_t fleet) {
  return cat("starts holds ", counted(starts, "node", "nodes"), " for ",
             counted(fleet, "courier", "couriers"));
}

std::string previousPlansBeyondFleetText(std::size_t lists, std::size_t fleet) {
  return cat("previous_plans holds ", counted(lists, "list", "lists"), " for ",
             counted(fleet, "courier", "couriers"));
}

// For a delivery in progress the first element is a courier index, so {5, 12} names courier 5.
std::string inProgressCourierOutsideText(const DeliveryPair& delivery, std::size_t plans) {
  return cat("courier ", std::to_string(delivery[0]), " of delivery in progress ", pairText(delivery),
             " is outside the plans (", counted(plans, "plan", "plans"), ")");
}

// The planner's own answer comes first and the reason follows the colon.
std::string noDropPositionText(std::size_t courier, const DeliveryPair& delivery) {
  return cat(NoAssignmentInProgressText, ": the plan of courier ", std::to_string(courier),
             " holds no node to drop parcel ", pairText(delivery), " after");
}

std::string noPlanToPlaceText(const DeliveryPair& delivery) {
  return cat(NoAssignmentNotStartedText, ": no plan holds a node to place delivery ", pairText(delivery),
             " in");
}

Failure deadlineFailure() { return {FailureKind::Deadline, std::string(DeadlinePassedText)}; }

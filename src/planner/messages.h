#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "documents/VRP_instance.h"

// Every text the planner ends a call with, built here alone: the check
// (explain/model_check) reports the same limits and NO ASSIGNMENT FOUND with
// these very texts, so that the two cannot drift apart. Cold: only input the
// planner refuses reaches them.

// A delivery or parcel as the texts show it: "[pickup, drop]", or
// "[courier, drop]" for one in progress.
std::string pairText(const DeliveryPair& pair);

// A read beyond the data, each naming the offending value and the size it missed.
std::string courierOutsideText(std::string_view list, std::int64_t courier, std::size_t entries);
std::string nodeOutsideText(std::string_view list, Node node, std::size_t entries);
std::string nodeOutsideRowsText(Node node, std::size_t rows);
std::string nodeOutsideRowText(Node node, Node row, std::size_t entries);

// The limits crossed before planning starts.
std::string nullEntryText(std::string_view list, std::size_t entry);
std::string negativePlanCountText(std::int64_t couriers);
std::string planCountAboveText(std::int64_t couriers, std::int64_t most);
std::string startsBeyondFleetText(std::size_t starts, std::size_t fleet);
std::string previousPlansBeyondFleetText(std::size_t lists, std::size_t fleet);
std::string inProgressCourierOutsideText(const DeliveryPair& delivery, std::size_t plans);

// What the planner answers when a delivery finds no trial; the check adds why.
inline constexpr std::string_view NoAssignmentInProgressText = "NO ASSIGNMENT FOUND (in progress)";
inline constexpr std::string_view NoAssignmentNotStartedText = "NO ASSIGNMENT FOUND (not started)";
std::string noDropPositionText(std::size_t courier, const DeliveryPair& delivery);
std::string noPlanToPlaceText(const DeliveryPair& delivery);

// The planner's failures, typed.
inline Failure limitFailure(std::string text) { return {FailureKind::Limit, std::move(text)}; }
Failure deadlineFailure();

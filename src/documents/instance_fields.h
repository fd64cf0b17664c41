#pragma once

// The fields of the instance document and of its window objects, each once:
// its key and the record member it decodes into, whose type picks how it is
// read. The decoder's keys and dispatch, the check's known keys and its
// nearest-key suggestions, and the test that holds the published schema to
// the decoder all read these tables. A new field is a member of the record,
// a name below, a line in its table, and its schema.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "documents/VRP_instance.h"

// The fields by name, in table order: the check refers to them by these.
enum class InstanceField : int {
  CarDistanceMatrix,
  CarDurationMatrix,
  NumPlansToCreate,
  Starts,
  Ends,
  PickupNodes,
  DropNodes,
  DeliveriesNotStarted,
  DeliveriesInProgress,
  NodeTimeWindows,
  StartTimeWindows,
  PickupServiceTime,
  DropServiceTime,
  PreviousPlans,
  CourierCapacities,
  StartUtilizations,
  NodeDemands,
};
enum class WindowField : int { Node, IsHard, FromTime, ToTime, Weight };

// One field: its name, its key, and the member of Record it decodes into.
template <typename Name, typename Record, typename Member>
struct FieldOf {
  Name name;
  std::string_view key;
  Member Record::*member;
};

namespace instance_fields {
using Instance = VehicleRoutingProblemInstance;
using Window = TimeWindowConstraint;
using Matrix = std::vector<std::vector<double>>;
using Integers = std::vector<std::int64_t>;
using Pairs = std::vector<DeliveryPair>;
using Windows = std::vector<WindowEntry>;
using IntegerLists = std::vector<std::vector<std::int64_t>>;
template <typename Member>
using Field = FieldOf<InstanceField, Instance, Member>;
template <typename Member>
using InWindow = FieldOf<WindowField, Window, Member>;
}  // namespace instance_fields

inline constexpr auto InstanceFields = [] {
  using namespace instance_fields;
  using F = InstanceField;
  return std::tuple{
      Field<Matrix>{F::CarDistanceMatrix, "car_distance_matrix", &Instance::CarDistanceMatrix},
      Field<Matrix>{F::CarDurationMatrix, "car_duration_matrix", &Instance::CarDurationMatrix},
      Field<std::int64_t>{F::NumPlansToCreate, "num_plans_to_create", &Instance::NumPlansToCreate},
      Field<Integers>{F::Starts, "starts", &Instance::Starts},
      Field<Integers>{F::Ends, "ends", &Instance::Ends},
      Field<Integers>{F::PickupNodes, "pickup_nodes", &Instance::PickupNodes},
      Field<Integers>{F::DropNodes, "drop_nodes", &Instance::DropNodes},
      Field<Pairs>{F::DeliveriesNotStarted, "deliveries_not_started", &Instance::DeliveriesNotStarted},
      Field<Pairs>{F::DeliveriesInProgress, "deliveries_in_progress", &Instance::DeliveriesInProgress},
      Field<Windows>{F::NodeTimeWindows, "node_time_windows", &Instance::NodeTimeWindows},
      Field<Windows>{F::StartTimeWindows, "start_time_windows", &Instance::StartTimeWindows},
      Field<std::int64_t>{F::PickupServiceTime, "pickup_service_time", &Instance::PickupServiceTime},
      Field<std::int64_t>{F::DropServiceTime, "drop_service_time", &Instance::DropServiceTime},
      Field<IntegerLists>{F::PreviousPlans, "previous_plans", &Instance::PreviousPlans},
      Field<Integers>{F::CourierCapacities, "courier_capacities", &Instance::CourierCapacities},
      Field<Integers>{F::StartUtilizations, "start_utilizations", &Instance::StartUtilizations},
      Field<Integers>{F::NodeDemands, "node_demands", &Instance::NodeDemands},
  };
}();

inline constexpr auto WindowFields = [] {
  using namespace instance_fields;
  using F = WindowField;
  return std::tuple{
      InWindow<std::int64_t>{F::Node, "node", &Window::Node},
      InWindow<bool>{F::IsHard, "is_hard", &Window::IsHard},
      InWindow<std::int64_t>{F::FromTime, "from_time", &Window::FromTime},
      InWindow<std::int64_t>{F::ToTime, "to_time", &Window::ToTime},
      InWindow<std::int64_t>{F::Weight, "weight", &Window::Weight},
  };
}();

// The keys of a table, in its order.
template <typename Table>
constexpr auto keysOf(const Table& table) {
  return std::apply(
      [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
      table);
}
inline constexpr auto InstanceKeys = keysOf(InstanceFields);
inline constexpr auto WindowKeys = keysOf(WindowFields);

// True when every field's name is its place in the table, so that a name indexes the keys.
template <typename Table>
constexpr bool namedInOrder(const Table& table) {
  return std::apply(
      [](const auto&... field) {
        int place = 0;
        return ((static_cast<int>(field.name) == place++) && ...);
      },
      table);
}
static_assert(namedInOrder(InstanceFields) && namedInOrder(WindowFields));

// Calls visit(field) with the table's field at `index`; nothing when it is outside.
template <typename Table, typename Visit>
void visitField(const Table& table, std::size_t index, Visit&& visit) {
  std::apply(
      [&](const auto&... field) {
        std::size_t place = 0;
        ((place++ == index ? (visit(field), 0) : 0), ...);
      },
      table);
}

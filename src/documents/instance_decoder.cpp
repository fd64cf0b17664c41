#include "documents/instance_decoder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_reader.h"

namespace {

constexpr const char* InstanceRecord = "VehicleRoutingProblemInstance";
constexpr const char* WindowRecord = "TimeWindowConstraint";

// Where a value goes, for messages: the record and the field's own key.
struct Place {
  const char* record;
  std::string_view key;
};

enum InstanceField : int {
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
constexpr std::array<std::string_view, 17> InstanceKeys = {
    "car_distance_matrix",
    "car_duration_matrix",
    "num_plans_to_create",
    "starts",
    "ends",
    "pickup_nodes",
    "drop_nodes",
    "deliveries_not_started",
    "deliveries_in_progress",
    "node_time_windows",
    "start_time_windows",
    "pickup_service_time",
    "drop_service_time",
    "previous_plans",
    "courier_capacities",
    "start_utilizations",
    "node_demands",
};

enum WindowField : int { WindowNode, WindowIsHard, WindowFromTime, WindowToTime, WindowWeight };
constexpr std::array<std::string_view, 5> WindowKeys = {"node", "is_hard", "from_time", "to_time", "weight"};

// The field a key names: an exact match first, else one that differs only in
// the case of ASCII letters; -1 for none.
template <std::size_t N>
int matchKey(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == keys[i]) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (equalIgnoringAsciiCase(key, keys[i])) return static_cast<int>(i);
  }
  return -1;
}

// A number text as shown in a message; a huge one is cut to keep one short line.
std::string numberForMessage(std::string_view text) {
  constexpr std::size_t limit = 64;
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, 32))
      .append("... (")
      .append(std::to_string(text.size()))
      .append(" characters)");
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// Decodes over the record it is given, so a repeated key lands on what the
// earlier occurrence left. A type mismatch is noted (the first one only) and
// the value skipped; the reading goes on so that a malformed text later on
// still wins over it.
class InstanceDecoder {
 public:
  explicit InstanceDecoder(const char* input) : reader_(input) {}

  [[nodiscard]] Result<VehicleRoutingProblemInstance> run() {
    VehicleRoutingProblemInstance instance;
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Object) {
      decodeInstance(instance);
    } else if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
    } else {
      refuse(kind, Place{nullptr, {}}, InstanceRecord);
    }
    reader_.finish();
    if (reader_.failed()) return failure<VehicleRoutingProblemInstance>(*reader_.error());
    if (mismatch_) return failure<VehicleRoutingProblemInstance>(*mismatch_);
    return Result<VehicleRoutingProblemInstance>{std::move(instance), {}};
  }

 private:
  void noteMismatch(const std::string& found, Place place, const char* type) {
    if (mismatch_) return;
    if (place.record == nullptr) {
      mismatch_ = std::string("cannot decode ").append(found).append(" into value of type ").append(type);
    } else {
      mismatch_ = std::string("cannot decode ")
                      .append(found)
                      .append(" into ")
                      .append(place.record)
                      .append(".")
                      .append(place.key)
                      .append(" of type ")
                      .append(type);
    }
  }

  void refuseNumber(std::string_view text, Place place, const char* type) {
    if (!mismatch_) noteMismatch(std::string("number ").append(numberForMessage(text)), place, type);
  }

  // The value ahead, of `kind`, does not fit the field: note it and skip it.
  void refuse(JsonKind kind, Place place, const char* type) {
    if (kind == JsonKind::None) return;  // the reader has failed already
    if (kind == JsonKind::Number) {
      JsonNumber number;
      if (reader_.readNumber(number)) refuseNumber(number.text, place, type);
      return;
    }
    if (reader_.skipValue() && !mismatch_) noteMismatch(kindName(kind), place, type);
  }

  void decodeInteger(std::int64_t& target, Place place) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Number) {
      JsonNumber number;
      if (reader_.readNumber(number) && !numberToInt64(number, target))
        refuseNumber(number.text, place, "int64");
    } else if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);  // null leaves the value as it was
    } else {
      refuse(kind, place, "int64");
    }
  }

  void decodeFloat(double& target, Place place) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Number) {
      std::string_view refused;
      if (!reader_.readDouble(target, refused) && !reader_.failed()) refuseNumber(refused, place, "float64");
    } else if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
    } else {
      refuse(kind, place, "float64");
    }
  }

  void decodeBoolean(bool& target, Place place) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::True || kind == JsonKind::False) {
      if (reader_.readLiteral(kind)) target = kind == JsonKind::True;
    } else if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
    } else {
      refuse(kind, place, "bool");
    }
  }

  // A list takes the later length; element i decodes over what the list
  // held at i, or over a fresh element. A fresh row is reserved at the
  // length of the row before it, so a matrix of equal rows holds no slack.
  template <typename T, typename DecodeElement>
  void decodeList(std::vector<T>& list, Place place, const char* listType, DecodeElement decodeElement) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Null) {
      if (reader_.readLiteral(kind)) list = std::vector<T>();
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind, place, listType);
      return;
    }
    std::size_t count = 0;
    for (bool more = reader_.enterArray(); more; more = reader_.nextElement(), ++count) {
      if (count == list.size()) {
        list.emplace_back();
        if constexpr (IsVector<T>::value) {
          if (count > 0) list.back().reserve(list[count - 1].size());
        }
      }
      decodeElement(list[count]);
    }
    if (count < list.size()) list.resize(count);
    if (list.capacity() > list.size()) list.shrink_to_fit();
  }

  void decodeIntegerList(std::vector<std::int64_t>& list, Place place) {
    decodeList(list, place, "[]int64", [&](std::int64_t& element) { decodeInteger(element, place); });
  }

  void decodeIntegerLists(std::vector<std::vector<std::int64_t>>& lists, Place place) {
    decodeList(lists, place, "[][]int64", [&](std::vector<std::int64_t>& list) {
      decodeList(list, place, "[]int64", [&](std::int64_t& element) { decodeInteger(element, place); });
    });
  }

  void decodeMatrix(std::vector<std::vector<double>>& matrix, Place place) {
    decodeList(matrix, place, "[][]float64", [&](std::vector<double>& row) {
      decodeList(row, place, "[]float64", [&](double& entry) { decodeFloat(entry, place); });
    });
  }

  // The first two elements give the pair; missing ones are 0, further ones skipped.
  void decodePair(DeliveryPair& pair, Place place) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind, place, "[2]int64");
      return;
    }
    std::size_t index = 0;
    for (bool more = reader_.enterArray(); more; more = reader_.nextElement(), ++index) {
      if (index < pair.size()) {
        decodeInteger(pair[index], place);
      } else {
        reader_.skipValue();
      }
    }
    for (; index < pair.size(); ++index) pair[index] = 0;
  }

  void decodePairs(std::vector<DeliveryPair>& pairs, Place place) {
    decodeList(pairs, place, "[][2]int64", [&](DeliveryPair& pair) { decodePair(pair, place); });
  }

  void decodeWindows(std::vector<WindowEntry>& windows, Place place) {
    decodeList(windows, place, "[]*TimeWindowConstraint", [&](WindowEntry& entry) {
      const JsonKind kind = reader_.peek();
      if (kind == JsonKind::Object) {
        if (!entry) entry.emplace();
        decodeWindow(*entry);
      } else if (kind == JsonKind::Null) {
        if (reader_.readLiteral(kind)) entry.reset();
      } else {
        refuse(kind, place, "*TimeWindowConstraint");
      }
    });
  }

  void decodeWindow(TimeWindowConstraint& window) {
    for (bool more = reader_.enterObject(); more; more = reader_.nextMember()) {
      std::string_view key;
      if (!reader_.readKey(key)) return;
      const int field = matchKey(key, WindowKeys);
      if (field < 0) {
        reader_.skipValue();
        continue;
      }
      const Place place{WindowRecord, WindowKeys[static_cast<std::size_t>(field)]};
      switch (static_cast<WindowField>(field)) {
        case WindowNode:
          decodeInteger(window.Node, place);
          break;
        case WindowIsHard:
          decodeBoolean(window.IsHard, place);
          break;
        case WindowFromTime:
          decodeInteger(window.FromTime, place);
          break;
        case WindowToTime:
          decodeInteger(window.ToTime, place);
          break;
        case WindowWeight:
          decodeInteger(window.Weight, place);
          break;
      }
    }
  }

  void decodeInstance(VehicleRoutingProblemInstance& instance) {
    for (bool more = reader_.enterObject(); more; more = reader_.nextMember()) {
      std::string_view key;
      if (!reader_.readKey(key)) return;
      const int field = matchKey(key, InstanceKeys);
      if (field < 0) {
        reader_.skipValue();
        continue;
      }
      const Place place{InstanceRecord, InstanceKeys[static_cast<std::size_t>(field)]};
      switch (static_cast<InstanceField>(field)) {
        case CarDistanceMatrix:
          decodeMatrix(instance.CarDistanceMatrix, place);
          break;
        case CarDurationMatrix:
          decodeMatrix(instance.CarDurationMatrix, place);
          break;
        case NumPlansToCreate:
          decodeInteger(instance.NumPlansToCreate, place);
          break;
        case Starts:
          decodeIntegerList(instance.Starts, place);
          break;
        case Ends:
          decodeIntegerList(instance.Ends, place);
          break;
        case PickupNodes:
          decodeIntegerList(instance.PickupNodes, place);
          break;
        case DropNodes:
          decodeIntegerList(instance.DropNodes, place);
          break;
        case DeliveriesNotStarted:
          decodePairs(instance.DeliveriesNotStarted, place);
          break;
        case DeliveriesInProgress:
          decodePairs(instance.DeliveriesInProgress, place);
          break;
        case NodeTimeWindows:
          decodeWindows(instance.NodeTimeWindows, place);
          break;
        case StartTimeWindows:
          decodeWindows(instance.StartTimeWindows, place);
          break;
        case PickupServiceTime:
          decodeInteger(instance.PickupServiceTime, place);
          break;
        case DropServiceTime:
          decodeInteger(instance.DropServiceTime, place);
          break;
        case PreviousPlans:
          decodeIntegerLists(instance.PreviousPlans, place);
          break;
        case CourierCapacities:
          decodeIntegerList(instance.CourierCapacities, place);
          break;
        case StartUtilizations:
          decodeIntegerList(instance.StartUtilizations, place);
          break;
        case NodeDemands:
          decodeIntegerList(instance.NodeDemands, place);
          break;
      }
    }
  }

  JsonReader reader_;
  Error mismatch_;  // the first type mismatch in document order
};

}  // namespace

Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input) {
  try {
    return InstanceDecoder(input).run();
  } catch (const std::bad_alloc&) {
    return failure<VehicleRoutingProblemInstance>("out of memory while decoding the instance document");
  }
}

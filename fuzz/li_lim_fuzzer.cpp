// Arbitrary bytes as a Li & Lim file into the reader, the options drawn from
// the first byte. Whatever the text, the reader either refuses it with a
// one-line message ("line N: ..." or one about the whole file) or gives a
// record of the shape it promises: a square matrix of finite durations, one
// window per node, every delivery on nodes of the file, one start per
// courier; and that record's document decodes back to the very same record.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/instance_decoder.h"
#include "documents/instance_encoder.h"
#include "documents/li_lim_reader.h"
#include "fuzz_support.h"
#include "instance_document.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void checkError(const std::string& error) {
  if (error.empty() || error.find('\n') != std::string::npos)
    fuzz::violation("not a one-line message", error);
  const bool placed = startsWith(error, "line ") || startsWith(error, "the file ") ||
                      startsWith(error, "the courier count ") ||
                      startsWith(error, "deliveries in progress ") || startsWith(error, "courier ");
  if (!placed) fuzz::violation("a message of no known kind", error);
}

void checkShape(const VehicleRoutingProblemInstance& instance) {
  const std::size_t nodes = instance.CarDurationMatrix.size();
  if (nodes == 0 || nodes % 2 == 0) fuzz::violation("not a depot and pairs of tasks", "");
  for (const auto& row : instance.CarDurationMatrix) {
    if (row.size() != nodes) fuzz::violation("a matrix that is not square", "");
    for (const double duration : row) {
      if (!std::isfinite(duration) || duration < 0) fuzz::violation("a duration not finite or negative", "");
    }
  }
  if (instance.NodeTimeWindows.size() != nodes) fuzz::violation("not one window per node", "");
  if (instance.Starts.size() != static_cast<std::size_t>(instance.NumPlansToCreate))
    fuzz::violation("not one start per courier", "");
  auto taskNode = [&](std::int64_t node) { return node >= 1 && static_cast<std::size_t>(node) < nodes; };
  for (const DeliveryPair& pair : instance.DeliveriesNotStarted) {
    if (!taskNode(pair[0]) || !taskNode(pair[1])) fuzz::violation("a delivery beyond the file's nodes", "");
  }
  for (const DeliveryPair& pair : instance.DeliveriesInProgress) {
    if (pair[0] < 0 || pair[0] >= instance.NumPlansToCreate || !taskNode(pair[1]))
      fuzz::violation("a parcel under way beyond the couriers or the nodes", "");
  }
  if (!instance.NodeDemands.empty() && instance.NodeDemands.size() != nodes)
    fuzz::violation("not one demand per node", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  LiLimOptions options;
  options.inProgress = (data[0] & 1) != 0;
  options.capacities = (data[0] & 2) == 0;
  if ((data[0] & 4) != 0) options.couriers = data[0] >> 3;
  const std::string text = fuzz::textOf(data + 1, size - 1);
  const auto [instance, error] = readLiLim(text, options);
  if (error) {
    checkError(*error);
    return 0;
  }
  checkShape(instance);
  const auto [document, encodeError] = encodeInstanceDocument(instance);
  if (encodeError) fuzz::violation("a record the writer refuses", *encodeError);
  const auto [decoded, decodeError] = deserializeInstance(document.c_str());
  if (decodeError) fuzz::violation("a document the decoder refuses", *decodeError);
  if (instance_document::encodeInstance(decoded) != instance_document::encodeInstance(instance))
    fuzz::violation("the document decodes to another record", document);
  return 0;
}

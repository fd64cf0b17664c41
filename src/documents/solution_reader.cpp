/*
 * Decodes a solution text into plans in one forward walk of a JsonReader, going down from the
 * object to the list of plans to a single plan. A value of the wrong kind is consumed and noted in
 * mismatch_, which lets the walk go on behind it. At the end run() puts a reader error before a
 * mismatch and hands out plans when there is neither.
 */
#include "documents/solution_reader.h"

#include <string>
#include <string_view>

#include "base/text.h"
#include "json/json_reader.h"

namespace {

// Keeps the first mismatch and reads on, so that a malformed text found
// later is what gets reported.
class PlansDecoder {
 public:
  explicit PlansDecoder(const char* text) : reader_(text) {}

  [[nodiscard]] Result<std::vector<Plan>> run() {
    std::vector<Plan> plans;
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Object) {
      decodeSolution(plans);
    } else {
      refuse(kind, nullptr, "VehicleRoutingProblemSolution");
    }
    reader_.finish();
    if (reader_.failed()) return failure<std::vector<Plan>>(*reader_.error());
    if (mismatch_) return failure<std::vector<Plan>>(*mismatch_);
    return {std::move(plans), {}};
  }

 private:
  // Consumes the value as well as describing it, because the callers go on with nextMember or
  // nextElement. A number is read instead of skipped so that up to 64 characters of it can be
  // quoted.
  void refuse(JsonKind kind, const char* key, const char* type) {
    if (kind == JsonKind::None) return;  // the reader has failed already
    std::string found = kindName(kind);
    if (kind == JsonKind::Number) {
      JsonNumber number;
      if (!reader_.readNumber(number)) return;
      found.append(" ").append(number.text.substr(0, 64));
    } else if (!reader_.skipValue()) {
      return;
    }
    // Tested after the value is consumed: a later mismatch must still move the reader on.
    if (mismatch_) return;
    mismatch_ =
        cat("cannot decode ", found, " into ", key == nullptr ? "value" : "VehicleRoutingProblemSolution.",
            key == nullptr ? "" : key, " of type ", type);
  }

  void decodeSolution(std::vector<Plan>& plans) {
    bool more = reader_.enterObject();
    while (more) {
      std::string_view key;
      if (!reader_.readKey(key)) return;
      if (key == "plans" || equalIgnoringAsciiCase(key, "plans")) {
        decodePlans(plans);
      } else {
        reader_.skipValue();
      }
      more = reader_.nextMember();
    }
  }

  void decodePlans(std::vector<Plan>& plans) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
      plans.clear();
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind, "plans", "[][]int64");
      return;
    }
    // A repeated key replaces the earlier list: [[1],[2]] followed by [[3]] leaves [[3]].
    plans.clear();
    bool more = reader_.enterArray();
    while (more) {
      // The plan is added before it is decoded, so a null keeps its position: [[1],null,[2]] gives
      // three plans.
      decodePlan(plans.emplace_back());
      more = reader_.nextElement();
    }
  }

  void decodePlan(Plan& plan) {
    const JsonKind kind = reader_.peek();
    if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);  // a plan without nodes
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind, "plans", "[]int64");
      return;
    }
    bool more = reader_.enterArray();
    while (more) {
      const JsonKind element = reader_.peek();
      JsonNumber number;
      Node node = 0;
      if (element != JsonKind::Number) {
        refuse(element, "plans", "int64");
      } else if (reader_.readNumber(number)) {
        if (numberToInt64(number, node)) {
          plan.push_back(node);
        } else if (!mismatch_) {
          mismatch_ = cat("cannot decode number ", number.text.substr(0, 64),
                          " into VehicleRoutingProblemSolution.plans of type int64");
        }
      }
      more = reader_.nextElement();
    }
  }

  JsonReader reader_;
  Error mismatch_;
};

}  // namespace

Result<std::vector<Plan>> decodeSolutionPlans(const char* text) { return PlansDecoder(text).run(); }

#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/instance_decoder.h"
#include "explain/finding_list.h"
#include "json/json_reader.h"

// Where the values that the model checks name lie in the instance document:
// byte offsets of the decoded values, NoOffset where a value is absent. They
// follow the decoder over repeated keys (a list takes the later length, a
// null element keeps its place), so each list matches the record's.
struct InstanceLocations {
  std::array<std::size_t, InstanceKeys.size()> fields;  // each field's (last) value
  std::vector<std::size_t> starts;
  std::vector<std::size_t> previousPlans;
  std::vector<std::vector<std::size_t>> previousPlanNodes;
  // Per pair: the pair, its first and its second element.
  std::vector<std::array<std::size_t, 3>> deliveriesNotStarted;
  std::vector<std::array<std::size_t, 3>> deliveriesInProgress;
  // Per window entry: the entry, then its members' values in WindowField order.
  std::vector<std::array<std::size_t, 1 + WindowKeys.size()>> nodeTimeWindows;
  std::vector<std::array<std::size_t, 1 + WindowKeys.size()>> startTimeWindows;
  std::vector<std::size_t> durationRows;

  InstanceLocations() { fields.fill(NoOffset); }
  std::size_t field(InstanceField f) const { return fields[static_cast<std::size_t>(f)]; }
};

// The located pass over the instance document: it rides along the decoder,
// reports what only the walk sees (keys skipped or matched ignoring case,
// repeated keys, type mismatches with their paths, matrix entries out of
// range) and records the locations for the model checks.
class InstancePass final : public DecodeObserver {
 public:
  InstancePass(const char* text, FindingList& findings);

  void key(const DecodePath& path, std::size_t offset, std::string_view key, int field, bool exact) override;
  void value(const DecodePath& path, std::size_t offset) override;
  void listLength(const DecodePath& path, std::size_t length) override;
  void matrixRow(const DecodePath& path, const std::vector<double>& row) override;
  void mismatch(const DecodePath& path, std::size_t offset, const std::string& message) override;
  void malformed(const DecodePath& path, std::size_t offset) override;

  // After a malformed text: where, and the path of the value being read there.
  bool wasMalformed() const { return malformed_; }
  bool sawMismatch() const { return mismatched_; }
  std::size_t malformedOffset() const { return malformedOffset_; }
  const std::string& malformedPath() const { return malformedPath_; }

  const InstanceLocations& locations() const { return locations_; }

 private:
  std::string pathText(const DecodePath& path, std::string_view skippedKey) const;
  std::vector<std::array<std::size_t, 1 + WindowKeys.size()>>* windowsAt(int field);

  const char* text_;
  FindingList& findings_;
  InstanceLocations locations_;
  bool skipping_ = false;                // a skipped member's key came; its value is next
  std::string skippedKey_;               // that key, as paths show it
  std::string lastSkippedKey_;           // the key of the skipped member whose value came last
  std::optional<JsonReader> rowReader_;  // finds the entries of a row, made on the first need
  bool malformed_ = false;
  bool mismatched_ = false;
  std::size_t malformedOffset_ = 0;
  std::string malformedPath_;
  std::bitset<InstanceKeys.size()> seenFields_;
  std::bitset<WindowKeys.size()> seenWindowFields_;  // of the window object being read
};

// The known key closest to a skipped one, when one is close enough to be a
// likely misspelling; empty otherwise.
std::string_view nearestKey(std::string_view key, const std::string_view* keys, std::size_t count);

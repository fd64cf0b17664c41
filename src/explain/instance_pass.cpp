/*
 * Follows the decoding of an instance through callbacks, noting the offset of values in locations_
 * and adding findings on keys, durations and types. Key and value calls must come in document
 * order: key() marks an unknown member as skipped, and the next value() consumes that mark. A
 * container's value() has to precede those of its elements, because it makes the slots they write
 * to, and listLength() then trims or extends the lists to their final size. Malformed text is only
 * remembered, for the caller to report.
 */
#include "explain/instance_pass.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/text.h"
#include "json/json_path.h"
#include "json/json_reader.h"

namespace {

// A power of two is exact as a double, whereas the largest 64-bit integer is not, so the range
// tests compare with "<" against this bound.
constexpr double TwoTo63 = 9223372036854775808.0;
constexpr double TwoTo31 = 2147483648.0;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Edits (insert, delete, replace, swap of neighbours) from a to b, ignoring ASCII case.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the distance table are enough: previous is the row above, and before is the one
  // above that, needed for swaps. "strats" and "starts" differ by one swap, so their distance is 1
  // and not 2.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lowerAscii(a[i - 1]) == lowerAscii(b[j - 2]) &&
          lowerAscii(a[i - 2]) == lowerAscii(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows: previous becomes before, current becomes previous, and the oldest is
    // reused for the next round. The result is therefore in previous after the loop, also when a
    // is empty.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// A key as a message or a path shows it: a huge one is cut.
std::string shownKey(std::string_view key) {
  if (key.size() <= 64) return std::string(key);
  // A key of 70 bytes shows as its first 32 followed by "... (70 bytes)".
  return cat(key.substr(0, 32), "... (", std::to_string(key.size()), " bytes)");
}

std::string quoted(std::string_view key) {
  std::string out;
  appendJsonString(out, shownKey(key));
  return out;
}

// The number written at offset, cut like the decoder cuts one in its messages;
// `value` for a null, which keeps what an earlier occurrence of the key set.
std::string numberTextAt(const char* text, std::size_t offset, double value) {
  std::size_t end = offset;
  auto isNumberCharacter = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  while (isNumberCharacter(text[end])) ++end;
  const std::string_view number(text + offset, end - offset);
  if (number.empty()) {
    char digits[32];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  if (number.size() <= 64) return std::string(number);
  return cat(number.substr(0, 32), "... (", std::to_string(number.size()), " characters)");
}

template <typename Offsets>
void setAt(std::vector<Offsets>& list, std::size_t index, Offsets value) {
  // An index inside the list occurs when a repeated key decodes over an earlier list; otherwise
  // elements arrive in order and are appended.
  if (index < list.size()) {
    list[index] = value;
  } else {
    list.resize(index, Offsets{});
    list.push_back(value);
  }
}

}  // namespace

// Tries three kinds of likeness, from the strictest to the loosest: a shared beginning, few edits,
// a shared ending. The first key wins a tie. The result views into keys, and an empty one means
// that there is no suggestion.
std::string_view nearestKey(std::string_view key, const std::string_view* keys, std::size_t count) {
  if (key.empty() || key.size() > 64) return {};
  // A key cut short or run on ("from" for "from_time", "starts_list" for "starts").
  if (key.size() >= 2) {
    for (std::size_t i = 0; i < count; ++i) {
      // A known key shorter than 4 characters does not count as the beginning of a longer one, as
      // that would match too easily.
      if (startsWithIgnoringCase(keys[i], key) ||
          (keys[i].size() >= 4 && startsWithIgnoringCase(key, keys[i])))
        return keys[i];
    }
  }
  std::string_view best;
  std::size_t bestDistance = SIZE_MAX;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t distance = editDistance(key, keys[i]);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = keys[i];
    }
  }
  // Allows one edit per four characters of the known key, and at least one: 1 for a key of 6
  // characters, 3 for one of 12.
  if (bestDistance <= std::max<std::size_t>(1, best.size() / 4)) return best;
  // The tail of a key ("capacities" for "courier_capacities").
  if (key.size() >= 4) {
    for (std::size_t i = 0; i < count; ++i) {
      if (endsWithIgnoringCase(keys[i], key)) return keys[i];
    }
  }
  return {};
}

InstancePass::InstancePass(const char* text, FindingList& findings)
    : text_(text == nullptr ? "" : text), findings_(findings) {}

// Selects the list for a window field and gives null for other fields, so callers dereference it
// only in the two window cases. In an entry, element 0 is the place of the window itself and
// element 1 + k that of its member k.
std::vector<std::array<std::size_t, 1 + WindowKeys.size()>>* InstancePass::windowsAt(int field) {
  if (field == static_cast<int>(InstanceField::NodeTimeWindows)) return &locations_.nodeTimeWindows;
  if (field == static_cast<int>(InstanceField::StartTimeWindows)) return &locations_.startTimeWindows;
  return nullptr;
}

std::string InstancePass::pathText(const DecodePath& path, std::string_view skippedKey) const {
  std::string out;
  if (path.field < 0) {
    // A skipped member of the instance object, or the document itself.
    if (!skippedKey.empty()) appendPathKey(out, skippedKey);
    return out;
  }
  out = InstanceKeys[static_cast<std::size_t>(path.field)];
  // Indices beyond the capacity of path.index are dropped, whatever the depth. With depth 2 and
  // indices 3 and 1, the field name is followed by [3][1].
  for (std::size_t d = 0; d < path.depth && d < path.index.size(); ++d) appendPathIndex(out, path.index[d]);
  if (path.windowField >= 0) {
    appendPathKey(out, WindowKeys[static_cast<std::size_t>(path.windowField)]);
  } else if (!skippedKey.empty()) {
    appendPathKey(out, skippedKey);
  }
  return out;
}

void InstancePass::key(const DecodePath& path, std::size_t offset, std::string_view key, int field,
                       bool exact) {
  // Keys occur at two levels: in the instance object at depth 0, and in a window inside a list.
  // The level selects both the key table and the set of seen fields.
  const bool inWindow = path.depth > 0;
  const std::string_view* keys = inWindow ? WindowKeys.data() : InstanceKeys.data();
  const std::size_t keyCount = inWindow ? WindowKeys.size() : InstanceKeys.size();
  if (field < 0) {
    // Stays set until the next value() call, which belongs to this member.
    skipping_ = true;
    skippedKey_ = shownKey(key);
    // The path and message lambdas refer to locals and to the key; that works because add() calls
    // them before it returns, and only for a finding it keeps.
    findings_.add(
        Severity::Warning, "unknown-key", DocumentPart::Instance, offset,
        [&] { return pathText(path, skippedKey_); },
        [&] {
          const std::string_view suggestion = nearestKey(key, keys, keyCount);
          std::string message = cat("unknown key ", quoted(key), " is skipped");
          if (!suggestion.empty()) message += cat("; did you mean ", quoted(suggestion), "?");
          return message;
        });
    return;
  }
  const std::string_view known = keys[static_cast<std::size_t>(field)];
  // The path names the enclosing object, so the member's own field is put into a copy.
  auto memberPath = [&] {
    DecodePath member = path;
    if (inWindow) {
      member.windowField = field;
    } else {
      member.field = field;
    }
    return pathText(member, {});
  };
  if (!exact) {
    findings_.add(Severity::Warning, "case-insensitive-key", DocumentPart::Instance, offset, memberPath, [&] {
      return cat("key ", quoted(key), " matches ", quoted(known), " only when case is ignored");
    });
  }
  const auto bit = static_cast<std::size_t>(field);
  // Read before the bit is set, or the first occurrence would count as a repeat.
  const bool repeated = inWindow ? seenWindowFields_.test(bit) : seenFields_.test(bit);
  if (inWindow) {
    seenWindowFields_.set(bit);
  } else {
    seenFields_.set(bit);
  }
  if (repeated) {
    findings_.add(Severity::Warning, "repeated-key", DocumentPart::Instance, offset, memberPath, [&] {
      return cat("key ", quoted(known), " is repeated: its value decodes over the earlier one");
    });
  }
}

void InstancePass::value(const DecodePath& path, std::size_t offset) {
  if (skipping_) {
    // The value of the member just skipped: nothing to record.
    skipping_ = false;
    // Kept after the skip so that malformed() can still name the member if the text breaks inside
    // it. The next value that is not skipped clears it.
    lastSkippedKey_ = std::move(skippedKey_);
    skippedKey_.clear();
    return;
  }
  lastSkippedKey_.clear();
  if (path.field < 0) return;
  const auto field = static_cast<InstanceField>(path.field);
  if (path.depth == 0) {
    // At depth 0 this is the field's whole value, as opposed to an element of it.
    locations_.fields[static_cast<std::size_t>(path.field)] = offset;
    return;
  }
  const std::size_t i = path.index[0];
  switch (field) {
    case InstanceField::CarDurationMatrix:
      // Places of single durations are not stored, which spares one offset per matrix entry;
      // matrixRow finds them again when it needs them.
      if (path.depth == 1) setAt(locations_.durationRows, i, offset);
      break;
    case InstanceField::Starts:
      setAt(locations_.starts, i, offset);
      break;
    case InstanceField::PreviousPlans:
      if (path.depth == 1) {
        setAt(locations_.previousPlans, i, offset);
        // Makes the node list that the depth 2 branch indexes without a check, also for a plan
        // that turns out null or empty.
        if (locations_.previousPlanNodes.size() <= i) locations_.previousPlanNodes.resize(i + 1);
      } else {
        setAt(locations_.previousPlanNodes[i], path.index[1], offset);
      }
      break;
    case InstanceField::DeliveriesNotStarted:
    case InstanceField::DeliveriesInProgress: {
      auto& pairs = field == InstanceField::DeliveriesNotStarted ? locations_.deliveriesNotStarted
                                                                 : locations_.deliveriesInProgress;
      if (path.depth == 1) {
        if (i >= pairs.size()) setAt(pairs, i, {NoOffset, NoOffset, NoOffset});
        // Slot 0 is the place of the pair, slots 1 and 2 those of its two elements.
        pairs[i][0] = offset;
        // An array sets both elements (a missing one to 0); null keeps them.
        if (text_[offset] == '[') pairs[i][1] = pairs[i][2] = NoOffset;
      } else if (path.index[1] < 2) {
        pairs[i][1 + path.index[1]] = offset;
      }
      break;
    }
    case InstanceField::NodeTimeWindows:
    case InstanceField::StartTimeWindows: {
      auto& windows = *windowsAt(path.field);
      if (path.windowField >= 0) {
        // The entry exists already, since the window's own value() came before those of its
        // members.
        windows[i][1 + static_cast<std::size_t>(path.windowField)] = offset;
        break;
      }
      std::array<std::size_t, 1 + WindowKeys.size()> fresh;
      fresh.fill(NoOffset);
      fresh[0] = offset;
      if (i >= windows.size()) {
        setAt(windows, i, fresh);
      } else if (windows[i][0] == NoOffset || text_[windows[i][0]] == 'n') {
        windows[i] = fresh;  // a window over an absent entry starts afresh
      } else {
        windows[i][0] = offset;  // one over a window keeps the members it leaves out
      }
      // Repeated keys are judged within one window object, so the set starts empty at each opening
      // brace.
      if (text_[offset] == '{') seenWindowFields_.reset();
      break;
    }
    default:
      break;
  }
}

// Brings the lists to the decoded length. If a first occurrence of a key had 5 elements and a
// repeat has 3, the last two places are dropped; slots added by growth get NoOffset.
void InstancePass::listLength(const DecodePath& path, std::size_t length) {
  if (path.field < 0) return;
  const auto field = static_cast<InstanceField>(path.field);
  if (path.depth == 1) {
    // Of the nested lists, only the nodes of previous plans have places of their own to resize.
    if (field == InstanceField::PreviousPlans && path.index[0] < locations_.previousPlanNodes.size())
      locations_.previousPlanNodes[path.index[0]].resize(length, NoOffset);
    return;
  }
  switch (field) {
    case InstanceField::CarDurationMatrix:
      locations_.durationRows.resize(length, NoOffset);
      break;
    case InstanceField::Starts:
      locations_.starts.resize(length, NoOffset);
      break;
    case InstanceField::PreviousPlans:
      locations_.previousPlans.resize(length, NoOffset);
      locations_.previousPlanNodes.resize(length);
      break;
    case InstanceField::DeliveriesNotStarted:
      locations_.deliveriesNotStarted.resize(length, {NoOffset, NoOffset, NoOffset});
      break;
    case InstanceField::DeliveriesInProgress:
      locations_.deliveriesInProgress.resize(length, {NoOffset, NoOffset, NoOffset});
      break;
    case InstanceField::NodeTimeWindows:
    case InstanceField::StartTimeWindows: {
      std::array<std::size_t, 1 + WindowKeys.size()> absent;
      absent.fill(NoOffset);
      windowsAt(path.field)->resize(length, absent);
      break;
    }
    default:
      break;
  }
}

// Reports durations that are negative or too large. Their offsets are found by reading the row's
// text a second time, which happens only for a row with such a value, so ordinary rows cost one
// scan of the numbers.
void InstancePass::matrixRow(const DecodePath& path, const std::vector<double>& row) {
  if (path.field != static_cast<int>(InstanceField::CarDurationMatrix)) return;
  // The common case first: every entry fits, and no entry's place is needed.
  bool fits = true;
  // Gathers the tests without leaving early. A NaN fails both comparisons and so counts as not
  // fitting.
  for (const double number : row) fits &= number >= 0.0 && number < TwoTo31;
  if (fits) return;
  const std::size_t i = path.index[0];
  // A row that is not written as an array, such as null, has no entries to point at.
  if (i >= locations_.durationRows.size() || text_[locations_.durationRows[i]] != '[') return;
  // The reader is made for the first row that needs it and then kept; later rows just seek to
  // their start.
  if (!rowReader_) rowReader_.emplace(text_);
  JsonReader& reader = *rowReader_;
  reader.seek(locations_.durationRows[i]);
  reader.peek();
  bool more = reader.enterArray();
  DecodePath entry = path;
  entry.depth = 2;
  // Text and decoded numbers advance together, and the loop ends with whichever runs out first.
  for (std::size_t j = 0; j < row.size() && more; ++j, more = reader.nextElement()) {
    reader.peek();
    // Taken before skipValue moves the reader past the entry.
    const std::size_t offset = reader.offset();
    const double number = row[j];
    if (number >= 0.0 && number < TwoTo31) {
      reader.skipValue();
      continue;
    }
    reader.skipValue();
    entry.index[1] = j;
    auto entryPath = [&] { return pathText(entry, {}); };
    // The order matters, since -1e19 is negative as well but belongs here. Of the others, -5 is
    // negative, and 3e9 is above 32 bits as it exceeds 2147483647. The negated form also catches a
    // NaN.
    if (!(number >= -TwoTo63 && number < TwoTo63)) {
      findings_.add(
          Severity::Warning, "duration-out-of-range", DocumentPart::Instance, offset, entryPath, [&] {
            return cat(
                "duration ", numberTextAt(text_, offset, number),
                " does not fit in 64 bits: it counts as -9223372036854775808, the cheapest leg of all");
          });
    } else if (number < 0.0) {
      findings_.add(Severity::Warning, "negative-duration", DocumentPart::Instance, offset, entryPath,
                    [&] { return cat("duration ", numberTextAt(text_, offset, number), " is negative"); });
    } else {
      findings_.add(Severity::Warning, "duration-above-32-bits", DocumentPart::Instance, offset, entryPath,
                    [&] {
                      return cat("duration ", numberTextAt(text_, offset, number),
                                 " does not fit in 32 bits (it is over 68 years)");
                    });
    }
  }
}

void InstancePass::mismatch(const DecodePath& path, std::size_t offset, const std::string& message) {
  // Tells runChecks that the failure has its finding already, so that it does not add another.
  mismatched_ = true;
  findings_.add(
      Severity::Error, "type", DocumentPart::Instance, offset, [&] { return pathText(path, {}); },
      [&] { return message; });
}

void InstancePass::malformed(const DecodePath& path, std::size_t offset) {
  malformed_ = true;
  malformedOffset_ = offset;
  // Built at once as a string, because the path and the skipped key describe the decoder's
  // position at this moment. The finding itself is added by runChecks, which has the decoder's
  // message.
  malformedPath_ = pathText(path, lastSkippedKey_);
}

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

#include "base/worker_pool.h"
#include "documents/matrix_rows.h"
#include "json/json_reader.h"

namespace {

// These names go into error texts, so a refused number 1.5 for a window's node reads "cannot
// decode number 1.5 into TimeWindowConstraint.node of type int64".
constexpr const char* InstanceRecord = "VehicleRoutingProblemInstance";
constexpr const char* WindowRecord = "TimeWindowConstraint";

// Where a value goes, for messages: the record and the field's own key.
struct Place {
  // Null for the top-level value, which belongs to no field; noteMismatch then leaves the record
  // and key out of the message.
  const char* record;
  std::string_view key;
};

// The field a key names: an exact match first, else one that differs only in
// the case of ASCII letters; -1 for none.
template <std::size_t N>
int matchKey(std::string_view key, const std::array<std::string_view, N>& keys) {
  // The exact pass runs over all keys before the looser one starts, so a key that matches as
  // written cannot be lost to another that differs in case. The index found is later cast to the
  // field enum, so the key array must keep the enum's order: "Starts" fails here, matches in the
  // second loop and gives 3, InstanceField::Starts.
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
  // A text of 65 characters becomes its first 32 followed by "... (65 characters)"; one of 64 is
  // shown whole.
  constexpr std::size_t limit = 64;
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, 32))
      .append("... (")
      .append(std::to_string(text.size()))
      .append(" characters)");
}

// Tells decodeList whether its elements are lists themselves, since only those can be reserved
// ahead.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// The plain decode tells nobody; its path bookkeeping compiles away.
struct NoObserver {
  static constexpr bool active = false;
  void key(const DecodePath&, std::size_t, std::string_view, int, bool) {}
  void value(const DecodePath&, std::size_t) {}
  void listLength(const DecodePath&, std::size_t) {}
  void matrixRow(const DecodePath&, const std::vector<double>&) {}
  void mismatch(const DecodePath&, std::size_t, const std::string&) {}
  void malformed(const DecodePath&, std::size_t) {}
};

// Holds a reference, so the observer has to outlive the decoder; deserializeInstance keeps the
// decoder as a temporary within the call.
struct ForwardingObserver {
  static constexpr bool active = true;
  DecodeObserver& target;
  void key(const DecodePath& path, std::size_t offset, std::string_view key, int field, bool exact) {
    target.key(path, offset, key, field, exact);
  }
  void value(const DecodePath& path, std::size_t offset) { target.value(path, offset); }
  void listLength(const DecodePath& path, std::size_t length) { target.listLength(path, length); }
  void matrixRow(const DecodePath& path, const std::vector<double>& row) { target.matrixRow(path, row); }
  void mismatch(const DecodePath& path, std::size_t offset, const std::string& message) {
    target.mismatch(path, offset, message);
  }
  void malformed(const DecodePath& path, std::size_t offset) { target.malformed(path, offset); }
};

// Decodes over the record it is given, so a repeated key lands on what the
// earlier occurrence left. A type mismatch is noted (the first one only) and
// the value skipped; the reading goes on so that a malformed text later on
// still wins over it. An active observer is told where each value lies and
// every mismatch.
template <typename Reader, typename Observer>
class InstanceDecoder {
 public:
  InstanceDecoder(Reader reader, Observer observer, std::size_t threads = 1,
                  MatrixReadAhead* matrixAhead = nullptr)
      : reader_(std::move(reader)), observer_(observer), threads_(threads), matrixAhead_(matrixAhead) {}

  [[nodiscard]] Result<VehicleRoutingProblemInstance> run() {
    VehicleRoutingProblemInstance instance;
    const JsonKind kind = peekValue();
    if (kind == JsonKind::Object) {
      decodeInstance(instance);
    } else if (kind == JsonKind::Null) {
      // A top-level null is accepted and yields the record as it was constructed.
      reader_.readLiteral(kind);
    } else {
      refuse(kind, Place{nullptr, {}}, InstanceRecord);
    }
    reader_.finish();
    if (reader_.failed()) {
      // The place comes from lastPath_, as path_ may have been unwound from the failing value by
      // the time control is back here.
      observer_.malformed(lastPath_, reader_.errorOffset());
      return failure<VehicleRoutingProblemInstance>(*reader_.error());
    }
    // Asked after the reader's own failure, including one raised by finish(); testing it sooner
    // would let a type mismatch hide malformed text.
    if (mismatch_) return failure<VehicleRoutingProblemInstance>(*mismatch_);
    return Result<VehicleRoutingProblemInstance>{std::move(instance), {}};
  }

 private:
  static constexpr bool observed = Observer::active;

  // The kind of the value ahead, telling the observer where it begins.
  JsonKind peekValue() {
    const JsonKind kind = peekEntry();
    if constexpr (observed) {
      if (kind != JsonKind::None) observer_.value(path_, valueOffset_);
    }
    return kind;
  }

  // The same for a matrix entry, noting its place without telling it (a
  // malformed one included, for the place of the error).
  JsonKind peekEntry() {
    const JsonKind kind = reader_.peek();
    if constexpr (observed) {
      // The offset is taken after peek(), which moves past whitespace, so it is that of the
      // value's first character.
      valueOffset_ = reader_.offset();
      lastPath_ = path_;
    }
    return kind;
  }

  // Without an observer, messages after the first are not even built. With one, each mismatch is
  // built and told, yet mismatch_ still keeps the first.
  void noteMismatch(const std::string& found, Place place, const char* type) {
    if (mismatch_ && !observed) return;
    std::string message;
    if (place.record == nullptr) {
      message = std::string("cannot decode ").append(found).append(" into value of type ").append(type);
    } else {
      message = std::string("cannot decode ")
                    .append(found)
                    .append(" into ")
                    .append(place.record)
                    .append(".")
                    .append(place.key)
                    .append(" of type ")
                    .append(type);
    }
    observer_.mismatch(path_, valueOffset_, message);
    // The move must come after the observer call, which still needs the text.
    if (!mismatch_) mismatch_ = std::move(message);
  }

  // The test repeats the one in noteMismatch so that no number text is formatted for a message
  // that would be dropped.
  void refuseNumber(std::string_view text, Place place, const char* type) {
    if (!mismatch_ || observed)
      noteMismatch(std::string("number ").append(numberForMessage(text)), place, type);
  }

  // The value ahead, of `kind`, does not fit the field: note it and skip it.
  void refuse(JsonKind kind, Place place, const char* type) {
    if (kind == JsonKind::None) return;  // the reader has failed already
    // A number is read rather than skipped because the message quotes its text; other kinds are
    // named by kind alone.
    if (kind == JsonKind::Number) {
      JsonNumber number;
      if (reader_.readNumber(number)) refuseNumber(number.text, place, type);
      return;
    }
    // Skipping comes first, so a value that turns out to be malformed inside is left to the
    // reader's error and notes no mismatch.
    if (reader_.skipValue() && (!mismatch_ || observed)) noteMismatch(kindName(kind), place, type);
  }

  void decodeInteger(std::int64_t& target, Place place) {
    const JsonKind kind = peekValue();
    if (kind == JsonKind::Number) {
      JsonNumber number;
      // readNumber has consumed the token even if the conversion refuses it, so the walk can go on
      // with what follows.
      if (reader_.readNumber(number) && !numberToInt64(number, target))
        refuseNumber(number.text, place, "int64");
    } else if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);  // null leaves the value as it was
    } else {
      refuse(kind, place, "int64");
    }
  }

  void decodeFloat(double& target, Place place) {
    // Uses peekEntry because matrix entries are not told to the observer one by one; the position
    // is still recorded for mismatches and malformed text.
    const JsonKind kind = peekEntry();
    if (kind == JsonKind::Number) {
      std::string_view refused;
      // readDouble returns false both for malformed text and for a number it refuses. Only when
      // the reader has not failed is it the second case, which counts as a type mismatch.
      if (!reader_.readDouble(target, refused) && !reader_.failed()) refuseNumber(refused, place, "float64");
    } else if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
    } else {
      refuse(kind, place, "float64");
    }
  }

  void decodeBoolean(bool& target, Place place) {
    const JsonKind kind = peekValue();
    if (kind == JsonKind::True || kind == JsonKind::False) {
      // The target changes only once the whole literal has been read.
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
    const JsonKind kind = peekValue();
    if (kind == JsonKind::Null) {
      if (reader_.readLiteral(kind)) {
        // Assigning a new vector drops the earlier elements together with their storage, which
        // clear() would keep.
        list = std::vector<T>();
        observer_.listLength(path_, 0);
      }
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind, place, listType);
      return;
    }
    if constexpr (observed) ++path_.depth;
    std::size_t count = 0;
    // If "starts" appears as [1,2,3] and then as [7,null], the second pass writes 7 over 1, leaves
    // 2 under the null and is cut to two elements, giving [7,2].
    for (bool more = reader_.enterArray(); more; more = reader_.nextElement(), ++count) {
      // The list grows by one exactly when the count reaches its size, so list[count] below exists
      // for old and fresh elements alike.
      if (count == list.size()) {
        list.emplace_back();
        if constexpr (IsVector<T>::value) {
          if (count > 0) list.back().reserve(list[count - 1].size());
        }
      }
      // The depth was raised before the loop, so an outer list writes index[0] and a list inside
      // it index[1]. DecodePath has room for these two levels, and deeper nesting would need a
      // larger array.
      if constexpr (observed) path_.index[path_.depth - 1] = count;
      decodeElement(list[count]);
    }
    if (count < list.size()) list.resize(count);
    if (list.capacity() > list.size()) list.shrink_to_fit();
    if constexpr (observed) {
      // Lowered before the length is told, so that the path names the list itself and not its last
      // element.
      --path_.depth;
      observer_.listLength(path_, count);
    }
  }

  void decodeIntegerList(std::vector<std::int64_t>& list, Place place) {
    // Elements share the list's place, so a bad one is reported under the field's key with type
    // int64 and without its index.
    decodeList(list, place, "[]int64", [&](std::int64_t& element) { decodeInteger(element, place); });
  }

  void decodeIntegerLists(std::vector<std::vector<std::int64_t>>& lists, Place place) {
    decodeList(lists, place, "[][]int64", [&](std::vector<std::int64_t>& list) {
      decodeList(list, place, "[]int64", [&](std::int64_t& element) { decodeInteger(element, place); });
    });
  }

  void decodeMatrix(std::vector<std::vector<double>>& matrix, Place place) {
    if constexpr (!observed) {
      if (matrix.empty() && takeMatrixAhead(matrix)) return;
      if (matrix.empty() && readMatrixOnTeam(reader_, threads_, matrix)) return;
    }
    decodeList(matrix, place, "[][]float64", [&](std::vector<double>& row) {
      decodeList(row, place, "[]float64", [&](double& entry) { decodeFloat(entry, place); });
      observer_.matrixRow(path_, row);
    });
  }

  // The rows read while the document arrived, when they are those of the
  // matrix ahead: the same rows readMatrixOnTeam reads from the same text.
  bool takeMatrixAhead(std::vector<std::vector<double>>& matrix) {
    if (matrixAhead_ == nullptr || !matrixAhead_->complete()) return false;
    if (reader_.peek() != JsonKind::Array || reader_.offset() != matrixAhead_->open() ||
        matrixAhead_->close() >= reader_.text().size()) {
      return false;
    }
    matrix = matrixAhead_->takeRows();
    reader_.seek(matrixAhead_->close() + 1);
    matrixAhead_ = nullptr;
    return true;
  }

  // The first two elements give the pair; missing ones are 0, further ones skipped.
  void decodePair(DeliveryPair& pair, Place place) {
    const JsonKind kind = peekValue();
    // Null keeps the pair as it stood, unlike null for a list, which empties it.
    if (kind == JsonKind::Null) {
      reader_.readLiteral(kind);
      return;
    }
    if (kind != JsonKind::Array) {
      refuse(kind, place, "[2]int64");
      return;
    }
    if constexpr (observed) ++path_.depth;
    std::size_t index = 0;
    for (bool more = reader_.enterArray(); more; more = reader_.nextElement(), ++index) {
      if constexpr (observed) path_.index[path_.depth - 1] = index;
      // Elements past the second are skipped without a type check, so [5,6,"x"] gives 5 and 6 and
      // no mismatch.
      if (index < pair.size()) {
        decodeInteger(pair[index], place);
      } else {
        if constexpr (observed) peekValue();
        reader_.skipValue();
      }
    }
    if constexpr (observed) --path_.depth;
    // A short array overwrites what an earlier occurrence left: [5] gives 5 and 0.
    for (; index < pair.size(); ++index) pair[index] = 0;
  }

  void decodePairs(std::vector<DeliveryPair>& pairs, Place place) {
    decodeList(pairs, place, "[][2]int64", [&](DeliveryPair& pair) { decodePair(pair, place); });
  }

  void decodeWindows(std::vector<WindowEntry>& windows, Place place) {
    decodeList(windows, place, "[]*TimeWindowConstraint", [&](WindowEntry& entry) {
      const JsonKind kind = peekValue();
      if (kind == JsonKind::Object) {
        // An entry that already holds a window is reused, so members absent from the later object
        // keep their earlier values; a null clears the entry instead.
        if (!entry) entry.emplace();
        decodeWindow(*entry);
      } else if (kind == JsonKind::Null) {
        if (reader_.readLiteral(kind)) entry.reset();
      } else {
        refuse(kind, place, "*TimeWindowConstraint");
      }
    });
  }

  // A field's value, read as its member's type says.
  void decodeMember(std::vector<std::vector<double>>& matrix, const Place& place) {
    decodeMatrix(matrix, place);
  }
  void decodeMember(std::int64_t& value, const Place& place) { decodeInteger(value, place); }
  void decodeMember(bool& value, const Place& place) { decodeBoolean(value, place); }
  void decodeMember(std::vector<std::int64_t>& list, const Place& place) { decodeIntegerList(list, place); }
  void decodeMember(std::vector<DeliveryPair>& pairs, const Place& place) { decodePairs(pairs, place); }
  void decodeMember(std::vector<WindowEntry>& windows, const Place& place) { decodeWindows(windows, place); }
  void decodeMember(std::vector<std::vector<std::int64_t>>& lists, const Place& place) {
    decodeIntegerLists(lists, place);
  }

  void decodeWindow(TimeWindowConstraint& window) {
    for (bool more = reader_.enterObject(); more; more = reader_.nextMember()) {
      const std::size_t keyOffset = reader_.offset();
      std::string_view key;
      if (!reader_.readKey(key)) return;
      const int field = matchKey(key, WindowKeys);
      if constexpr (observed) {
        path_.windowField = -1;
        observer_.key(path_, keyOffset, key, field,
                      field >= 0 && key == WindowKeys[static_cast<std::size_t>(field)]);
        path_.windowField = field;
      }
      if (field < 0) {
        if constexpr (observed) peekValue();
        reader_.skipValue();
        continue;
      }
      const Place place{WindowRecord, WindowKeys[static_cast<std::size_t>(field)]};
      visitField(WindowFields, static_cast<std::size_t>(field),
                 [&](const auto& entry) { decodeMember(window.*entry.member, place); });
    }
    if constexpr (observed) path_.windowField = -1;
  }

  void decodeInstance(VehicleRoutingProblemInstance& instance) {
    for (bool more = reader_.enterObject(); more; more = reader_.nextMember()) {
      const std::size_t keyOffset = reader_.offset();
      std::string_view key;
      if (!reader_.readKey(key)) return;
      const int field = matchKey(key, InstanceKeys);
      if constexpr (observed) {
        path_.field = -1;
        observer_.key(path_, keyOffset, key, field,
                      field >= 0 && key == InstanceKeys[static_cast<std::size_t>(field)]);
        path_.field = field;
      }
      if (field < 0) {
        if constexpr (observed) peekValue();
        reader_.skipValue();
        continue;
      }
      const Place place{InstanceRecord, InstanceKeys[static_cast<std::size_t>(field)]};
      visitField(InstanceFields, static_cast<std::size_t>(field),
                 [&](const auto& entry) { decodeMember(instance.*entry.member, place); });
    }
    if constexpr (observed) path_.field = -1;
  }

  Reader reader_;
  Error mismatch_;  // the first type mismatch in document order
  [[no_unique_address]] Observer observer_;
  // Kept only for an active observer: where the decoder stands, and where the
  // value last peeked begins.
  DecodePath path_;
  DecodePath lastPath_;
  std::size_t valueOffset_ = 0;
  std::size_t threads_;           // for a large matrix; 1: the caller's thread alone
  MatrixReadAhead* matrixAhead_;  // null: none, or taken
};

template <typename Reader, typename Observer>
Result<VehicleRoutingProblemInstance> decode(Reader reader, Observer observer, std::size_t threads = 1,
                                             MatrixReadAhead* matrixAhead = nullptr) {
  try {
    return InstanceDecoder<Reader, Observer>(std::move(reader), observer, threads, matrixAhead).run();
  } catch (const std::bad_alloc&) {
    return failure<VehicleRoutingProblemInstance>("out of memory while decoding the instance document");
  }
}

}  // namespace

Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input) {
  return deserializeInstance(input, planningThreadsWanted());
}

Result<VehicleRoutingProblemInstance> deserializeInstance(std::string_view input) {
  return deserializeInstance(input, planningThreadsWanted());
}

Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input, std::size_t threads,
                                                          MatrixReadAhead* matrixAhead) {
  return decode(JsonReader(input), NoObserver{}, threads, matrixAhead);
}

Result<VehicleRoutingProblemInstance> deserializeInstance(std::string_view input, std::size_t threads,
                                                          MatrixReadAhead* matrixAhead) {
  return decode(BoundedJsonReader(input.data(), input.size()), NoObserver{}, threads, matrixAhead);
}

Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input, DecodeObserver& observer) {
  return decode(JsonReader(input), ForwardingObserver{observer});
}

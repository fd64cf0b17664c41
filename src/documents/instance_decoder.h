#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/VRP_instance.h"
#include "documents/instance_fields.h"

class MatrixReadAhead;

// Decodes the instance document: the bytes before the first NUL, a null
// pointer reading as the empty text. The input is neither changed nor kept.
// The reader walks the text in place up to that NUL, without a copy.
// A large matrix is read on up to planningThreadsWanted() threads of the
// planning pool; the record and the error are the same on any number.
[[nodiscard]] Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input);
// The same on at most `threads` threads (1: the caller's alone), with the
// matrix taken from `matrixAhead` (when not null) where it read the very
// matrix the decoder meets; the record and the error are the same as without it.
[[nodiscard]] Result<VehicleRoutingProblemInstance> deserializeInstance(
    const char* input, std::size_t threads, MatrixReadAhead* matrixAhead = nullptr);
// The same for a document given by its bytes, read where they lie, never
// past the last: exactly the answer of the C text holding those bytes (up
// to a NUL among them).
[[nodiscard]] Result<VehicleRoutingProblemInstance> deserializeInstance(std::string_view input);
[[nodiscard]] Result<VehicleRoutingProblemInstance> deserializeInstance(
    std::string_view input, std::size_t threads, MatrixReadAhead* matrixAhead = nullptr);

// Where the decoder stands in the instance document.
struct DecodePath {
  int field = -1;         // an InstanceField; -1 at the top level and inside a skipped member
  std::size_t depth = 0;  // list indices below the field in use: 0, 1 or 2
  std::array<std::size_t, 2> index{};
  int windowField = -1;  // a WindowField inside a window object; -1 elsewhere
};

// What a pass that locates the decoder's values is told, in document order.
// Offsets count bytes from the start of the text.
class DecodeObserver {
 public:
  // A member key at `offset` (its opening quote), of the instance object
  // (path.depth == 0) or of a window object (depth 1). `field` is the
  // InstanceField or WindowField it decodes into, -1 when the member is
  // skipped; `exact` when it matched as written, not only ignoring case.
  virtual void key(const DecodePath& path, std::size_t offset, std::string_view key, int field,
                   bool exact) = 0;
  // The value at `path` begins at `offset`; skipped members' values
  // included, matrix entries not (see matrixRow).
  virtual void value(const DecodePath& path, std::size_t offset) = 0;
  // The list at `path` now holds `length` elements (a null list: 0).
  virtual void listLength(const DecodePath& path, std::size_t length) = 0;
  // A matrix row at `path` decoded, whatever it held before; told once per
  // row rather than per entry, so that the observer costs the matrix little.
  virtual void matrixRow(const DecodePath& path, const std::vector<double>& row) = 0;
  // A type mismatch of the value at `path`, which begins at `offset`, with
  // the decoder's message; told for every mismatch, not only the first.
  virtual void mismatch(const DecodePath& path, std::size_t offset, const std::string& message) = 0;
  // The text is malformed at `offset`, while reading the value at `path`
  // (matrix entries included); the decoder's result holds the message.
  virtual void malformed(const DecodePath& path, std::size_t offset) = 0;

 protected:
  ~DecodeObserver() = default;
};

// The same decode, byte for byte the same result, telling the observer as it goes.
[[nodiscard]] Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input,
                                                                        DecodeObserver& observer);

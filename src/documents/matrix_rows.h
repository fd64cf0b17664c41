#pragma once

#include <cstddef>
#include <vector>

#include "json/json_reader.h"

// Reads the matrix ahead of `reader` row by row on up to `threads` threads of
// the planning pool, when it is large and holds nothing but rows of numbers
// and nulls. True with the reader after the matrix; false, with `matrix`
// empty and the reader where it stood (past whitespace), for a small matrix, any other content
// or any fault: the caller then reads it on its own thread, which gives the
// record and the first error in document order, as always.
// Either kind of reader.
template <typename Reader>
bool readMatrixOnTeam(Reader& reader, std::size_t threads, std::vector<std::vector<double>>& matrix);

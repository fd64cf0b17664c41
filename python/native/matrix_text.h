#pragma once

#include <cstddef>
#include <string>

// A row-major matrix of doubles as a JSON array of rows, each entry in its
// shortest round-trip form: what the decoder reads back as the same doubles.
// Returns false, leaving `out` unspecified, when an entry is not finite
// (JSON has no text for it); `badIndex` then names it (row * columns + column).
bool appendMatrixText(std::string& out, const double* entries, std::size_t rows, std::size_t columns,
                      std::size_t& badIndex);

// One entry, shortest round-trip; the caller has checked that it is finite.
void appendNumberText(std::string& out, double value);

#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A row-major matrix of doubles as the text of a JSON array of rows, each
// entry in its shortest round-trip form: what the decoder reads back as the
// same doubles. Large matrices are written by up to `threads` threads, each
// a band of rows, into one piece each; the pieces, joined in order, are the
// text. Returns false when an entry is not finite (JSON has no text for
// it); `badIndex` then names the first such entry (row * columns + column).
bool matrixTextPieces(const double* entries, std::size_t rows, std::size_t columns, unsigned threads,
                      std::vector<std::string>& pieces, std::size_t& badIndex);

// One entry, shortest round-trip; the caller has checked that it is finite.
void appendNumberText(std::string& out, double value);

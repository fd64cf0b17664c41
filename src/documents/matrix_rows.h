#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_reader.h"

// Reads the matrix ahead of `reader` row by row on up to `threads` threads of
// the planning pool, when it is large and holds nothing but rows of numbers
// and nulls. True with the reader after the matrix; false, with `matrix`
// empty and the reader where it stood (past whitespace), for a small matrix,
// any other content or any fault: the caller then reads it on its own thread,
// which gives the record and the first error in document order, as always.
// Either kind of reader.
template <typename Reader>
bool readMatrixOnTeam(Reader& reader, std::size_t threads, std::vector<std::vector<double>>& matrix);

// The matrix of a document read while the document still arrives, so that a
// host receiving it (a socket, say) decodes the bulk of it meanwhile, on the
// thread that will plan it and, given more threads, on pool workers beside
// it. It reads the value of the document's first member when that is a list
// of rows of numbers and nulls, as readMatrixOnTeam would read it, row by row
// as the rows arrive whole. Anything else, and any fault, ends it without
// rows: the decoder then reads the document as it would without it. The
// decoder takes the rows only where it meets a matrix at that very offset.
class MatrixReadAhead {
 public:
  // Up to `threads` threads read the rows, the caller's included; with more
  // than one, the caller lays rows out and idle pool workers read them, the
  // caller too once finish() is called.
  explicit MatrixReadAhead(std::size_t threads = 1);
  ~MatrixReadAhead();
  MatrixReadAhead(const MatrixReadAhead&) = delete;
  MatrixReadAhead& operator=(const MatrixReadAhead&) = delete;

  // Reads the rows that lie whole in `arrived`, the document's first bytes;
  // each call passes a longer prefix of the same text, at the same address.
  // The bytes passed must stay as they are until finish() or the end.
  void advance(std::string_view arrived);
  // Instead of advance, for a whole text: reads the matrix whose '[' is at
  // `open`, wherever it stands.
  void readFrom(std::string_view text, std::size_t open);
  // Once the document is whole: waits for the rows the workers read.
  void finish();

  // Whether the whole matrix is read (after finish()): its rows and the
  // offsets of its '[' and its ']'.
  bool complete() const { return state_ == State::Complete; }
  std::size_t open() const { return open_; }
  std::size_t close() const { return close_; }
  // The rows, once complete; they move out.
  std::vector<std::vector<double>> takeRows() { return std::move(rows_); }

 private:
  struct Team;
  enum class State : std::uint8_t { Start, Rows, LaidOut, Complete, Abandoned };
  bool findOpen(std::string_view arrived);
  void readRows(std::string_view arrived);
  void startTeam(std::string_view arrived);
  void endTeam();
  void abandon();

  std::size_t threads_;
  State state_ = State::Start;
  const char* text_ = nullptr;             // the document's first byte
  std::size_t open_ = 0;                   // the matrix's '['
  std::size_t close_ = 0;                  // its ']', once laid out
  std::size_t scan_ = 0;                   // where reading the rows goes on
  std::size_t rowSearched_ = 0;            // no ']' lies between scan_ and this
  std::size_t expected_ = 0;               // entries of the first row, once read
  bool rowNext_ = true;                    // after the '[' or a comma
  std::unique_ptr<Team> team_;             // null: this thread reads every row
  std::vector<std::vector<double>> rows_;  // with a team: those beyond its rows
};

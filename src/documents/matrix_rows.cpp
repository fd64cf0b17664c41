#include "documents/matrix_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "base/worker_pool.h"

namespace {

// A matrix is read on several threads when at least this much text is left
// from its start, with at least this much of the matrix for each thread.
constexpr std::size_t TeamMatrixBytes = std::size_t{512} << 10;
constexpr std::size_t BytesPerMember = std::size_t{128} << 10;

// Where the rows of a matrix lie in the text: a row from its '[' to its ']'.
struct RowSpan {
  std::size_t open;
  std::size_t close;
};

struct MatrixLayout {
  std::vector<RowSpan> rows;
  std::size_t close = 0;  // the matrix's own ']'
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The rows of the matrix whose '[' is at `open`, when its top level holds
// nothing but rows, commas and whitespace in order; none otherwise. A row is
// taken to end at the first ']' after its '[': true of a row of numbers and
// nulls, the only rows the team reads.
std::optional<MatrixLayout> layOutMatrix(std::string_view text, std::size_t open) {
  MatrixLayout layout;
  bool rowNext = true;  // after the '[' or a comma
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    const char c = text[at];
    if (isJsonSpace(c)) continue;
    if (rowNext && c == '[') {
      const void* close = std::memchr(text.data() + at, ']', text.size() - at);
      if (close == nullptr) return std::nullopt;
      const auto rowClose = static_cast<std::size_t>(static_cast<const char*>(close) - text.data());
      layout.rows.push_back({at, rowClose});
      at = rowClose;
      rowNext = false;
    } else if (!rowNext && c == ',') {
      rowNext = true;
    } else if (!rowNext && c == ']') {
      layout.close = at;
      return layout;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Reads one row of plain numbers (null keeps an entry at 0, as on a fresh
// row); false on anything else or a number out of range.
template <typename Reader>
bool readPlainRow(Reader reader, RowSpan span, std::vector<double>& row) {
  const auto commas = std::count(reader.text().begin() + static_cast<std::ptrdiff_t>(span.open),
                                 reader.text().begin() + static_cast<std::ptrdiff_t>(span.close), ',');
  row.reserve(static_cast<std::size_t>(commas) + 1);
  for (bool more = reader.enterArray(); more; more = reader.nextElement()) {
    const JsonKind kind = reader.peek();
    if (kind == JsonKind::Number) {
      double value = 0;
      std::string_view refused;
      if (!reader.readDouble(value, refused)) return false;
      row.push_back(value);
    } else if (kind == JsonKind::Null) {
      if (!reader.readLiteral(kind)) return false;
      row.push_back(0.0);
    } else {
      return false;
    }
  }
  if (reader.failed()) return false;
  if (row.capacity() > row.size()) row.shrink_to_fit();
  return true;
}

// One row of a text still arriving, from `reader` at its '[' to past its
// ']', reserved at `expected` entries; false on anything but plain numbers.
bool readArrivedRow(BoundedJsonReader& reader, std::size_t expected, std::vector<double>& row) {
  row.reserve(expected);
  for (bool more = reader.enterArray(); more; more = reader.nextElement()) {
    const JsonKind kind = reader.peek();
    if (kind == JsonKind::Number) {
      double value = 0;
      std::string_view refused;
      if (!reader.readDouble(value, refused)) return false;
      row.push_back(value);
    } else if (kind == JsonKind::Null) {
      if (!reader.readLiteral(kind)) return false;
      row.push_back(0.0);
    } else {
      return false;
    }
  }
  if (reader.failed()) return false;
  if (row.capacity() > row.size()) row.shrink_to_fit();
  return true;
}

}  // namespace

template <typename Reader>
bool readMatrixOnTeam(Reader& reader, std::size_t threads, std::vector<std::vector<double>>& matrix) {
  if (threads <= 1 || reader.peek() != JsonKind::Array) return false;
  const std::size_t open = reader.offset();
  const std::string_view text = reader.text();
  if (text.size() - open < TeamMatrixBytes) return false;
  const std::optional<MatrixLayout> layout = layOutMatrix(text, open);
  if (!layout || layout->rows.size() < 2) return false;
  WorkerTeam team(std::min(threads, (layout->close - open) / BytesPerMember));
  if (team.size() < 2) return false;

  matrix.resize(layout->rows.size());
  const std::size_t rowCount = layout->rows.size();
  const std::size_t rowsPerTake = std::max<std::size_t>(1, rowCount / (team.size() * 8));
  std::atomic<std::size_t> nextRow{0};
  std::atomic<bool> faulty{false};
  auto readRows = [&](std::size_t) {
    try {
      while (!faulty.load(std::memory_order_relaxed)) {
        const std::size_t first = nextRow.fetch_add(rowsPerTake, std::memory_order_relaxed);
        if (first >= rowCount) return;
        for (std::size_t r = first; r < std::min(rowCount, first + rowsPerTake); ++r) {
          const RowSpan span = layout->rows[r];
          if (!readPlainRow(reader.readerAt(span.open), span, matrix[r])) {
            faulty.store(true, std::memory_order_relaxed);
            return;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      faulty.store(true, std::memory_order_relaxed);  // the one-thread reading reports it
    }
  };
  team.run(readRows);
  if (faulty.load()) {
    std::vector<std::vector<double>>().swap(matrix);
    return false;
  }
  reader.seek(layout->close + 1);
  return true;
}

template bool readMatrixOnTeam(JsonReader&, std::size_t, std::vector<std::vector<double>>&);
template bool readMatrixOnTeam(BoundedJsonReader&, std::size_t, std::vector<std::vector<double>>&);

bool MatrixReadAhead::findOpen(std::string_view arrived) {
  // '{', the first key (without escapes), ':', '[', whitespace around each;
  // false until they have arrived, and for good when they are not there.
  std::size_t at = 0;
  auto next = [&](char wanted) -> std::optional<bool> {
    while (at < arrived.size() && isJsonSpace(arrived[at])) ++at;
    if (at == arrived.size()) return std::nullopt;
    return arrived[at++] == wanted;
  };
  auto notThere = [&] {
    state_ = State::Abandoned;
    return false;
  };
  for (const char wanted : {'{', '"'}) {
    const std::optional<bool> found = next(wanted);
    if (!found) return false;
    if (!*found) return notThere();
  }
  for (;; ++at) {
    if (at == arrived.size()) return false;
    if (arrived[at] == '\\') return notThere();
    if (arrived[at] == '"') break;
  }
  ++at;
  for (const char wanted : {':', '['}) {
    const std::optional<bool> found = next(wanted);
    if (!found) return false;
    if (!*found) return notThere();
  }
  open_ = at - 1;
  scan_ = at;
  return true;
}

// As layOutMatrix lays the rows out, over the bytes that have arrived, each
// row read as readMatrixOnTeam reads it once it is whole. Rows of numbers
// hold no ']' but their own, so every row begun before the last ']' that
// arrived is whole: one search from the end, and each row read in one pass.
void MatrixReadAhead::readRows(std::string_view arrived) {
  const std::size_t from = std::max(scan_, rowSearched_);
  if (from >= arrived.size()) return;
  const void* last = memrchr(arrived.data() + from, ']', arrived.size() - from);
  rowSearched_ = arrived.size();
  if (last == nullptr) return;  // the row begun has not ended yet
  const auto whole = static_cast<std::size_t>(static_cast<const char*>(last) - arrived.data()) + 1;
  const std::size_t base = scan_;
  const BoundedJsonReader rows(arrived.data() + base, whole - base);
  while (scan_ < whole) {
    const char c = arrived[scan_];
    if (isJsonSpace(c)) {
      ++scan_;
    } else if (rowNext_ && c == '[') {
      // A row is reserved at its predecessor's length; the first one counts.
      std::size_t expected = rows_.empty() ? 1 : rows_.back().size();
      if (rows_.empty()) {
        const auto* begin = arrived.data() + scan_;
        expected += static_cast<std::size_t>(
            std::count(begin, static_cast<const char*>(std::memchr(begin, ']', whole - scan_)), ','));
      }
      rows_.emplace_back();
      BoundedJsonReader row = rows.readerAt(scan_ - base);
      if (!readArrivedRow(row, expected, rows_.back())) return abandon();
      scan_ = base + row.offset();
      rowNext_ = false;
    } else if (!rowNext_ && c == ',') {
      rowNext_ = true;
      ++scan_;
    } else if (!rowNext_ && c == ']') {
      close_ = scan_;
      state_ = State::Complete;
      return;
    } else {
      return abandon();
    }
  }
}

void MatrixReadAhead::abandon() {
  state_ = State::Abandoned;
  std::vector<std::vector<double>>().swap(rows_);
}

void MatrixReadAhead::advance(std::string_view arrived) {
  if (state_ == State::Start) {
    text_ = arrived.data();
    if (!findOpen(arrived)) return;
    state_ = State::Rows;
  }
  if (state_ != State::Rows) return;
  if (arrived.data() != text_) return abandon();
  try {
    readRows(arrived);
  } catch (const std::bad_alloc&) {
    abandon();  // the decoder reads the matrix itself, and reports it
  }
}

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

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads one row of plain numbers from `reader` at its '[' to past its ']',
// reserved at `expected` entries (null keeps an entry at 0, as on a fresh
// row); false on anything else or a number out of range.
bool readPlainRow(BoundedJsonReader& reader, std::size_t expected, std::vector<double>& row) {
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

std::size_t entriesIn(const char* open, const char* close) {
  return static_cast<std::size_t>(std::count(open, close, ',')) + 1;
}

}  // namespace

// The rows laid out and read as MatrixReadAhead reads them once all arrived.
template <typename Reader>
bool readMatrixOnTeam(Reader& reader, std::size_t threads, std::vector<std::vector<double>>& matrix) {
  if (threads <= 1 || reader.peek() != JsonKind::Array) return false;
  const std::size_t open = reader.offset();
  const std::string_view text = reader.text();
  if (text.size() - open < TeamMatrixBytes) return false;
  MatrixReadAhead rows(std::min(threads, (text.size() - open) / BytesPerMember));
  rows.readFrom(text, open);
  rows.finish();
  if (!rows.complete()) return false;
  matrix = rows.takeRows();
  reader.seek(rows.close() + 1);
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

// The rows read on pool workers as they are laid out: the caller lays each
// out once it is whole and publishes it; members take the published ones in
// order. Rows beyond the spans reserved at the first row are read by the
// caller alone, as the rows of a matrix that is not square.
struct MatrixReadAhead::Team {
  static constexpr std::uint32_t Ended = std::uint32_t{1} << 31;  // no more rows: members return
  static constexpr int WatchRounds = 10000;

  explicit Team(std::size_t wanted) : workers(wanted) {}

  // One member's share; the caller runs it too, once the rows are all laid out.
  void readPublished() {
    try {
      for (;;) {
        const std::size_t r = next.fetch_add(1, std::memory_order_relaxed);
        std::uint32_t seen = published.load(std::memory_order_acquire);
        for (int round = 0; r >= (seen & ~Ended); ++round) {
          if (seen & Ended) return;
          // The next bytes are near while the body arrives: watch about a
          // fifth of a millisecond before sleeping.
          if (round < WatchRounds) {
            __builtin_ia32_pause();
          } else {
            published.wait(seen, std::memory_order_acquire);
          }
          seen = published.load(std::memory_order_acquire);
        }
        if (faulty.load(std::memory_order_relaxed)) continue;
        const RowSpan span = spans[r];
        BoundedJsonReader row(text + span.open, span.close - span.open + 1);
        // Read into a vector of this thread's: the rows' headers share cache lines.
        std::vector<double> entries;
        if (!readPlainRow(row, expected, entries)) faulty.store(true, std::memory_order_relaxed);
        rows[r] = std::move(entries);
      }
    } catch (const std::bad_alloc&) {
      faulty.store(true, std::memory_order_relaxed);  // the decoder reads the matrix, and reports it
    }
  }

  // The change is sequentially consistent: a notify wakes no one unless it
  // sees a waiter, and a release store may pass that look, so a member that
  // came to wait meanwhile would sleep through it.
  void publish() {
    if (laidOut == (published.load(std::memory_order_relaxed) & ~Ended)) return;
    published.store(static_cast<std::uint32_t>(laidOut), std::memory_order_seq_cst);
    published.notify_all();
  }

  // Every published row read, and the members back, once it returns.
  void end() {
    published.fetch_or(Ended, std::memory_order_seq_cst);
    published.notify_all();
    readPublished();
    workers.join();
  }

  WorkerTeam workers;
  const char* text = nullptr;
  std::size_t expected = 0;  // entries of the first row: each row is reserved at that
  std::vector<RowSpan> spans;
  std::vector<std::vector<double>> rows;  // as many as spans
  std::size_t laidOut = 0;                // rows published
  std::atomic<std::uint32_t> published{0};
  std::atomic<std::size_t> next{0};
  std::atomic<bool> faulty{false};
  bool started = false;
  bool ended = false;
};

MatrixReadAhead::MatrixReadAhead(std::size_t threads) : threads_(threads) {}

MatrixReadAhead::~MatrixReadAhead() { abandon(); }

// As layOutMatrix lays the rows out, over the bytes that have arrived, each
// row read as readMatrixOnTeam reads it once it is whole. Rows of numbers
// hold no ']' but their own, so every row begun before the last ']' that
// arrived is whole: one search from the end finds where they end.
void MatrixReadAhead::readRows(std::string_view arrived) {
  const std::size_t from = std::max(scan_, rowSearched_);
  if (from >= arrived.size()) return;
  const void* last = memrchr(arrived.data() + from, ']', arrived.size() - from);
  rowSearched_ = arrived.size();
  if (last == nullptr) return;  // the row begun has not ended yet
  const auto whole = static_cast<std::size_t>(static_cast<const char*>(last) - arrived.data()) + 1;
  // The reader of the rows this thread reads itself, made for the first of
  // them (it looks for a NUL in all it covers).
  const std::size_t base = scan_;
  std::optional<BoundedJsonReader> rows;
  while (scan_ < whole) {
    const char c = arrived[scan_];
    if (isJsonSpace(c)) {
      ++scan_;
    } else if (rowNext_ && c == '[') {
      const char* open = arrived.data() + scan_;
      const auto* close = static_cast<const char*>(std::memchr(open, ']', whole - scan_));
      if (expected_ == 0) {
        expected_ = entriesIn(open, close);
        startTeam(arrived);
      }
      if (team_ && team_->laidOut < team_->spans.size()) {
        // A member reads it; this thread goes on laying out.
        team_->spans[team_->laidOut++] = RowSpan{scan_, static_cast<std::size_t>(close - arrived.data())};
        scan_ = static_cast<std::size_t>(close - arrived.data()) + 1;
      } else {
        // Each row is reserved at the first one's length.
        rows_.emplace_back();
        if (!rows) rows.emplace(arrived.data() + base, whole - base);
        BoundedJsonReader row = rows->readerAt(scan_ - base);
        if (!readPlainRow(row, expected_, rows_.back())) return abandon();
        scan_ = base + row.offset();
      }
      rowNext_ = false;
    } else if (!rowNext_ && c == ',') {
      rowNext_ = true;
      ++scan_;
    } else if (!rowNext_ && c == ']') {
      close_ = scan_;
      state_ = State::LaidOut;
      if (!team_) state_ = State::Complete;
      return;
    } else {
      return abandon();
    }
  }
}

// With a team, one row span is reserved for each entry of the first row: a
// square matrix's rows, bounded so that a long first row costs no more.
void MatrixReadAhead::startTeam(std::string_view arrived) {
  constexpr std::size_t MostTeamRows = std::size_t{1} << 16;
  if (threads_ <= 1) return;
  team_ = std::make_unique<Team>(threads_);
  if (team_->workers.size() < 2) {
    team_.reset();
    return;
  }
  team_->text = arrived.data();
  team_->expected = expected_;
  team_->spans.resize(std::min(expected_, MostTeamRows));
  team_->rows.resize(team_->spans.size());
  team_->workers.start(WorkerTeam::Task{
      [](void* team, std::size_t) { static_cast<Team*>(team)->readPublished(); }, team_.get()});
  team_->started = true;
}

// Every row the team was given is read, and its workers are back.
void MatrixReadAhead::endTeam() {
  if (!team_ || team_->ended) return;
  team_->ended = true;
  if (!team_->started) return;
  try {
    team_->end();
  } catch (const std::bad_alloc&) {
    team_->faulty.store(true, std::memory_order_relaxed);  // a worker failed: the decoder reads the matrix
  }
}

void MatrixReadAhead::finish() {
  if (!team_) return;
  endTeam();
  if (state_ != State::LaidOut || team_->faulty.load(std::memory_order_relaxed)) return abandon();
  try {
    // The team's rows, then those this thread read beyond them.
    std::vector<std::vector<double>> rows = std::move(team_->rows);
    rows.resize(team_->laidOut);
    rows.insert(rows.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
    rows_ = std::move(rows);
  } catch (const std::bad_alloc&) {
    return abandon();
  }
  team_.reset();
  state_ = State::Complete;
}

void MatrixReadAhead::abandon() {
  if (team_) team_->faulty.store(true, std::memory_order_relaxed);  // the rows are not wanted: skip them
  endTeam();
  team_.reset();
  state_ = State::Abandoned;
  std::vector<std::vector<double>>().swap(rows_);
}

void MatrixReadAhead::readFrom(std::string_view text, std::size_t open) {
  if (state_ != State::Start || open >= text.size() || text[open] != '[') return abandon();
  text_ = text.data();
  open_ = open;
  scan_ = open + 1;
  state_ = State::Rows;
  advance(text);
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
    // Published once for all that arrived: a wake for each row would cost
    // this thread more than the row.
    if (team_ && state_ != State::Abandoned) team_->publish();
  } catch (const std::bad_alloc&) {
    abandon();  // the decoder reads the matrix itself, and reports it
  }
}

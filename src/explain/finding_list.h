#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.h"
#include "explain/check_report.h"

// Which text a finding's offset counts in.
enum class DocumentPart : std::uint8_t { Instance, Solution };

// No place recorded: the value is absent from the document.
inline constexpr std::size_t NoOffset = SIZE_MAX;

// The findings of one check, capped: of all added, it keeps the FindingCap
// errors earliest in document order, then as many of the earliest warnings
// as there is room for (a heap with the one to give up first on top), and
// counts the rest. A finding's path and message are built only when it is kept, so
// that a document with ten million faults costs a comparison for most.
//
// Findings the options leave out are dropped before they count.
class FindingList {
 public:
  FindingList() = default;
  explicit FindingList(const CheckOptions& options) : options_(&options) {}

  // `offset` lies within the text of `part` (its NUL at most).
  template <typename Path, typename Message>
  void add(Severity severity, std::string_view code, DocumentPart part, std::size_t offset, Path&& path,
           Message&& message) {
    assert(isFindingCode(code));
    if (leftOut(severity, code)) return;
    (severity == Severity::Error ? errors_ : warnings_) += 1;
    const Key key{severity == Severity::Warning, part, offset, sequence_++};
    if (kept_.size() >= FindingCap) {
      ++omitted_;
      if (!(key < kept_.front().key)) return;
      popLatest();
    }
    Finding finding;
    finding.severity = severity;
    finding.code = code;
    finding.path = wellFormedUtf8(path());
    finding.message = wellFormedUtf8(message());
    push(Entry{key, std::move(finding)});
  }

  std::size_t errors() const { return errors_; }

  // The report, in document order, with lines, columns and the excerpts of
  // syntax findings worked out from the texts.
  CheckReport take(const char* instance, const char* solution);

 private:
  struct Key {
    bool warning;  // errors are kept first
    DocumentPart part;
    std::size_t offset;
    std::size_t sequence;  // ties keep the order of adding
    bool operator<(const Key& other) const {
      return std::tie(warning, part, offset, sequence) <
             std::tie(other.warning, other.part, other.offset, other.sequence);
    }
    bool before(const Key& other) const {
      return std::tie(part, offset, sequence) < std::tie(other.part, other.offset, other.sequence);
    }
  };
  struct Entry {
    Key key;
    Finding finding;
  };

  void push(Entry entry);
  void popLatest();
  bool leftOut(Severity severity, std::string_view code) const;

  const CheckOptions* options_ = nullptr;  // null: nothing left out

  std::vector<Entry> kept_;  // a max-heap on key
  std::size_t sequence_ = 0;
  std::size_t omitted_ = 0;
  std::size_t errors_ = 0;
  std::size_t warnings_ = 0;
};

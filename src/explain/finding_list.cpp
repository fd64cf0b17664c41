/*
 * Drops findings the options leave out, keeps the heap of the rest and turns it into the finished
 * report. While findings are added, push and popLatest keep the one to give up next at the front.
 * At the end take sorts what is left into document order, works out line, column and excerpt text
 * by text, and empties the list.
 */
#include "explain/finding_list.h"

#include <algorithm>

#include "json/text_position.h"

namespace {

bool wantsExcerpt(const std::string& code) { return code == "syntax" || code == "solution-syntax"; }

}  // namespace

bool FindingList::leftOut(Severity severity, std::string_view code) const {
  if (options_ == nullptr) return false;
  if (options_->errorsOnly && severity == Severity::Warning) return true;
  return std::find(options_->ignore.begin(), options_->ignore.end(), code) != options_->ignore.end();
}

void FindingList::push(Entry entry) {
  kept_.push_back(std::move(entry));
  std::push_heap(kept_.begin(), kept_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

void FindingList::popLatest() {
  std::pop_heap(kept_.begin(), kept_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  kept_.pop_back();
}

CheckReport FindingList::take(const char* instance, const char* solution) {
  // before() ignores the severity, so errors and warnings mix by place; this ends the heap order
  // that push and popLatest rely on, until kept_ is cleared below.
  std::sort(kept_.begin(), kept_.end(), [](const Entry& a, const Entry& b) { return a.key.before(b.key); });
  CheckReport report;
  report.omitted = omitted_;
  report.errors = errors_;
  report.warnings = warnings_;
  report.findings.reserve(kept_.size());
  for (const DocumentPart part : {DocumentPart::Instance, DocumentPart::Solution}) {
    const char* text = part == DocumentPart::Instance ? instance : solution;
    if (text == nullptr) text = "";
    std::vector<std::size_t> offsets;
    std::vector<Entry*> entries;
    for (Entry& entry : kept_) {
      if (entry.key.part != part) continue;
      entries.push_back(&entry);
      offsets.push_back(entry.key.offset);
    }
    // The offsets ascend because kept_ is sorted, and positions[i] belongs to entries[i].
    const std::vector<TextPosition> positions = textPositions(text, offsets);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Finding& finding = entries[i]->finding;
      finding.offset = offsets[i];
      finding.line = positions[i].line;
      finding.column = positions[i].column;
      if (wantsExcerpt(finding.code)) finding.excerpt = caretExcerpt(text, offsets[i]);
      report.findings.push_back(std::move(finding));
    }
  }
  kept_.clear();
  return report;
}

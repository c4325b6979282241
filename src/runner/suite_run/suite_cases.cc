/*
 * Holds the cases of a suite file and a graph of which case reads which earlier one. Read passes
 * over the cases once in file order to build the graph, from kept text if possible and otherwise
 * from a full parse. Take then hands out cases by index, moving them out of decoded lists or
 * decoding them from the text. It updates its read-ahead state without a lock, so calls must not
 * overlap.
 */
#include "runner/suite_run/suite_cases.h"

#include <algorithm>
#include <utility>

#include "testing/suite_file.h"

namespace vtr::runner::suite_run {

void CaseGraphBuilder::Add(const suite::TestCase& test_case) {
  CaseGraph& g = graph_;
  const uint32_t i = static_cast<uint32_t>(g.size());
  for (CaseReference& ref : CaseReferences(test_case)) {
    if (ref.name == "param") continue;
    // Only earlier cases are in the index yet, and the case itself is not.
    auto it = index_.find(ref.name);
    if (it != index_.end()) {
      g.uses_.push_back(it->second);
      g.last_reader_[it->second] = std::max(g.last_reader_[it->second], i);
    } else if (!ref.by_expression) {
      g.unknown_[i].push_back(std::move(ref));
    }
  }
  // All references lie end to end in uses_; those of case i end here and begin where the previous
  // case's end.
  g.uses_end_.push_back(static_cast<uint32_t>(g.uses_.size()));
  // Zero can mean "no reader", because a reader comes after the case it reads and so is never case
  // 0.
  g.last_reader_.push_back(0);
  g.names_ += test_case.Name;
  g.name_end_.push_back(static_cast<uint32_t>(g.names_.size()));
  // emplace keeps an existing entry, so a repeated name refers to its first case.
  index_.emplace(test_case.Name, i);
}

CaseGraph CaseGraphBuilder::Build() && {
  CaseGraph g = std::move(graph_);
  index_.clear();
  const size_t n = g.size();
  // A case is let go after the last case that reads it: group the cases by
  // that last reader.
  g.released_end_.assign(n, 0);
  // A counting sort. With last readers {2, 2, 3, 0} the counts are {0, 0, 2, 1} and the running
  // ends {0, 0, 2, 3}; released_ becomes {0, 1, 2}, so cases 0 and 1 go after case 2, and case 2
  // after case 3.
  for (size_t j = 0; j < n; ++j) {
    if (g.last_reader_[j] > j) ++g.released_end_[g.last_reader_[j]];
  }
  uint32_t total = 0;
  for (uint32_t& end : g.released_end_) end = total += end;
  g.released_.resize(total);
  std::vector<uint32_t> next(n);
  for (size_t i = 0; i < n; ++i) next[i] = i == 0 ? 0 : g.released_end_[i - 1];
  for (size_t j = 0; j < n; ++j) {
    if (g.last_reader_[j] > j) g.released_[next[g.last_reader_[j]]++] = static_cast<uint32_t>(j);
  }
  g.names_.shrink_to_fit();
  g.uses_.shrink_to_fit();
  return g;
}

std::string CaseGraph::UnknownText(const CaseReference& ref, const suite::StringMap& params,
                                   size_t index) const {
  return UnknownReferenceText(
      ref, size(), [this](size_t i) { return name(i); }, params, index);
}

Result<SuiteCases> SuiteCases::Read(std::string text) {
  SuiteCases cases;
  {
    CaseGraphBuilder builder;
    cases.kept_ = suite::TextKeptSuite::Read(
        &text, [&builder](const suite::TestCase& test_case) { builder.Add(test_case); });
    if (cases.kept_) {
      cases.graph_ = std::move(builder).Build();
      return cases;
    }
  }
  Result<suite::TestSuite> parsed = suite::Parse(text);
  if (!parsed.ok()) return parsed.error();
  cases.suite_ = std::move(*parsed);
  // A fresh builder, since the first may have taken in some cases before the kept-text read gave
  // up.
  CaseGraphBuilder builder;
  for (const suite::TestCase& test_case : cases.suite_.Items) builder.Add(test_case);
  cases.graph_ = std::move(builder).Build();
  return cases;
}

Result<suite::TestCase> SuiteCases::Take(size_t i) {
  std::vector<suite::TestCase>& items = suite().Items;
  // Moves the case out, so an index should be taken once.
  if (i < items.size()) return std::move(items[i]);
  const bool in_order = i == next_;
  next_ = i + 1;
  if (i >= ahead_first_ && i - ahead_first_ < ahead_.size()) {
    return std::move(ahead_[i - ahead_first_]);
  }
  Result<suite::TestCase> taken = kept_->Case(i);
  if (!taken.ok()) {
    // Not to be had alone: the whole text gives every case at once.
    DecodeAll();
    if (i < items.size()) return std::move(items[i]);
    return taken;
  }
  // A jump decodes just the case asked for. After Take(4), Take(5) also reads ahead from 6.
  if (!in_order) return taken;
  // The next few, as long as they are short: a run holds no more than
  // kAheadBytes of text decoded ahead.
  constexpr size_t kAheadCases = 32, kAheadBytes = 16 << 10;
  ahead_.clear();
  ahead_first_ = i + 1;
  size_t bytes = 0;
  for (size_t j = i + 1; j < kept_->size() && ahead_.size() < kAheadCases; ++j) {
    bytes += kept_->CaseBytes(j);
    // The case that passes the limit is left out: of three 6 KiB cases, two are decoded ahead.
    if (bytes > kAheadBytes) break;
    Result<suite::TestCase> next = kept_->Case(j);
    // Failing here is no error yet; it comes up when that case is taken itself.
    if (!next.ok()) break;
    ahead_.push_back(std::move(*next));
  }
  return taken;
}

void SuiteCases::DecodeAll() {
  // Filled Items are left alone, so cases already moved out are not decoded anew.
  if (kept_ && kept_->suite().Items.empty()) kept_->suite().Items = kept_->Cases();
}

bool InScope(std::string_view name, const std::vector<std::string>& names) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace vtr::runner::suite_run

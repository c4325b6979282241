// The cases of a suite file as a run takes them, one at a time.
//
// A suite in the plain block style keeps its file's text and decodes each
// case only when the run comes to it (case_wise_reader.h), so that a large
// suite is never held as every case's model at once; any other suite is
// decoded whole, as suite::Parse reads it. Either way the names of the
// cases and what they read of each other (CaseGraph) are known from the
// start, gathered while the cases are checked.
//
//   Result<SuiteCases> cases = SuiteCases::Read(std::move(text));
//   if (!cases.ok()) ... Parse's error ...
//   for (size_t i = 0; i < cases->size(); ++i) {
//     Result<suite::TestCase> c = cases->Take(i);
//     ... cases->graph().uses(i) ...
//   }
//
// Not thread-safe; separate SuiteCases are independent.
#ifndef VTR_RUNNER_SUITE_RUN_SUITE_CASES_H_
#define VTR_RUNNER_SUITE_RUN_SUITE_CASES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "runner/suite_run/case_references.h"
#include "testing/case_wise_reader.h"
#include "testing/model.h"

namespace vtr::runner::suite_run {

// The names of a suite's cases, and what they read of each other
// (case_references.h): for each case, the earlier cases it reads, the
// names it reads that are no earlier case, and the last case that reads
// it. Compact: a few bytes a case.
class CaseGraph {
 public:
  size_t size() const { return name_end_.size(); }
  std::string_view name(size_t i) const {
    uint32_t begin = i == 0 ? 0 : name_end_[i - 1];
    return std::string_view(names_).substr(begin, name_end_[i] - begin);
  }

  // The earlier cases case `i` reads, in the order its fields read them.
  std::span<const uint32_t> uses(size_t i) const { return Slice(uses_, uses_end_, i); }
  // The names case `i` reads that are no earlier case; null when none.
  const std::vector<CaseReference>* unknown(size_t i) const {
    auto it = unknown_.find(i);
    return it == unknown_.end() ? nullptr : &it->second;
  }
  // Whether a case after `i` reads it.
  bool read_later(size_t i) const { return last_reader_[i] > i; }
  // The cases that no case after `i` reads, though `i` did.
  std::span<const uint32_t> released_after(size_t i) const {
    return Slice(released_, released_end_, i);
  }

  // Why case `index` may not read `ref`, a name that is no earlier case
  // (UnknownReferenceText), with the suite's parameters `params`.
  std::string UnknownText(const CaseReference& ref, const suite::StringMap& params,
                          size_t index) const;

 private:
  friend class CaseGraphBuilder;

  // Lists of case numbers, one after another: list i ends at end[i].
  static std::span<const uint32_t> Slice(const std::vector<uint32_t>& all,
                                         const std::vector<uint32_t>& end, size_t i) {
    uint32_t begin = i == 0 ? 0 : end[i - 1];
    return std::span<const uint32_t>(all).subspan(begin, end[i] - begin);
  }

  std::string names_;
  std::vector<uint32_t> name_end_;
  std::vector<uint32_t> uses_, uses_end_;
  std::map<size_t, std::vector<CaseReference>> unknown_;
  std::vector<uint32_t> last_reader_;
  std::vector<uint32_t> released_, released_end_;
};

// Gathers a CaseGraph case by case, in suite order.
class CaseGraphBuilder {
 public:
  // Adds the next case of the suite.
  void Add(const suite::TestCase& test_case);
  CaseGraph Build() &&;

 private:
  CaseGraph graph_;
  std::unordered_map<std::string, uint32_t> index_;  // of the cases added
};

class SuiteCases {
 public:
  // Reads and checks a suite file's text as suite::Parse does, with Parse's
  // errors.
  static Result<SuiteCases> Read(std::string text);

  // The suite; its Items are empty while its cases are kept as text.
  suite::TestSuite& suite() { return kept_ ? kept_->suite() : suite_; }
  const suite::TestSuite& suite() const { return kept_ ? kept_->suite() : suite_; }

  size_t size() const { return graph_.size(); }
  std::string_view name(size_t i) const { return graph_.name(i); }
  const CaseGraph& graph() const { return graph_; }

  // Case `i`, decoded, for the suite to let go of: each case is taken once.
  // Taken in order, kept cases are decoded a few at a time: reading many in
  // a row is quicker than reading each between two requests.
  Result<suite::TestCase> Take(size_t i);

 private:
  // Every kept case decoded into suite().Items.
  void DecodeAll();

  std::optional<suite::TextKeptSuite> kept_;
  suite::TestSuite suite_;  // when the cases are not kept as text
  CaseGraph graph_;
  // Kept cases decoded ahead: cases ahead_first_, ahead_first_ + 1, ...
  std::vector<suite::TestCase> ahead_;
  size_t ahead_first_ = 0;
  size_t next_ = 0;  // the case after the one taken last
};

// Whether `name` is one of `names`, or `names` is empty (every case).
bool InScope(std::string_view name, const std::vector<std::string>& names);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_SUITE_CASES_H_

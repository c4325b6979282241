// Reading a large suite text without holding its whole YAML tree beside the
// model: for texts in the plain block style (yaml/block_reader.h), each case
// of "items" is decoded and checked as soon as its lines are read, and its
// nodes are dropped then.
//
// It answers only for a suite that passes every check of Parse (decoding,
// UTF-8, unique case names, the schema's quick check); for anything else it
// answers nothing, and the usual reading, which words the errors, decides.
// What it answers is what Parse answers for the same text.
//
// A TextKeptSuite goes further: it keeps the text and where each case is
// written, and decodes a case again only when it is asked for, so that a
// run of a large suite never holds every case's model at once.
//
//   std::optional<TextKeptSuite> kept =
//       TextKeptSuite::Read(&text, [](const TestCase& c) { /* names, ... */ });
//   if (!kept) ... Parse(text) ...
//   Result<TestCase> first = kept->Case(0);  // or kept->Cases()[0]
//
// Thread-safe; a TextKeptSuite may be read from several threads at once.
#ifndef VTR_TESTING_CASE_WISE_READER_H_
#define VTR_TESTING_CASE_WISE_READER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testing/model.h"

namespace vtr::suite {

std::optional<TestSuite> ReadCaseWise(std::string_view text);

class TextKeptSuite {
 public:
  // What ReadCaseWise answers for `*text`, its cases left in the text,
  // which is moved into the suite. Nothing (and `*text` untouched) where
  // ReadCaseWise answers nothing. `each` is given every case as it is
  // checked, in order; when nothing is answered, what it was given is to
  // be forgotten.
  static std::optional<TextKeptSuite> Read(std::string* text,
                                           const std::function<void(const TestCase&)>& each);

  // The suite without its cases (Items is empty unless a caller fills it).
  TestSuite& suite() { return suite_; }
  const TestSuite& suite() const { return suite_; }

  size_t size() const { return places_.size(); }

  // Case `index` (< size()) as ReadCaseWise gives it, read again from its
  // own lines. They give the tree they gave in place (the reader's rules
  // see to it), else this is an error and Cases() is the way.
  Result<TestCase> Case(size_t index) const;
  // Every case, from a reading of the whole text.
  std::vector<TestCase> Cases() const;

  // Where a case is written (yaml::ItemPlace), and a digest of its tree.
  struct Place {
    uint32_t begin;
    uint32_t end;
    uint64_t digest;
  };
  // The length of the text case `index` is written in.
  size_t CaseBytes(size_t index) const { return places_[index].end - places_[index].begin; }

 private:
  std::string text_;
  TestSuite suite_;
  std::vector<Place> places_;
};

}  // namespace vtr::suite

#endif  // VTR_TESTING_CASE_WISE_READER_H_

// A directory suite store that answers from a working copy's SuiteIndex.
//
// It behaves as the directory store does (suite_file.h, testing/writer.h):
// the same sources in the same order, the same answers, errors and log
// lines, the first file holding a name wins, listings skip and log the
// files that fail the suite checks and lookups for a change find them by
// what they decode to. But it reads only what it needs: listings come from
// the index's wire forms, a lookup goes through the index's names, and a
// change reads its one file, writes it, and records the text it wrote in
// the index, so the next call does not read it back.
//
// Thread safety: a store is used by one call. A read-only store (made
// while the working copy's lock is held shared) refuses changes.
#ifndef VTR_GITSTORE_INDEXED_STORE_H_
#define VTR_GITSTORE_INDEXED_STORE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gitstore/suite_index.h"
#include "testing/writer.h"

namespace vtr::gitstore {

class IndexedStore final : public suite::Writer {
 public:
  // A store of the suite files of `dir` (absolute) that `index` describes.
  // Logs the source pattern line a directory store logs when opened.
  IndexedStore(std::string dir, SuiteIndex* index, bool writable);

  // The wire forms of the listed suites in source order; each file the
  // listing skips is logged as ListTestSuite logs it.
  std::vector<std::shared_ptr<const std::string>> ListWire();
  // The same as one serialised remote.TestSuites, shared with every other
  // listing of the unchanged index.
  std::shared_ptr<const std::string> Listing();
  // The wire form of the first listed suite named `name`, or null (logged
  // as GetTestSuite logs).
  std::shared_ptr<const std::string> GetWire(const std::string& name);

  // The files this store created, rewrote or removed, as file names in its
  // directory, in the order it touched them.
  const std::vector<std::string>& changed() const { return changed_; }
  // What each change did, in a few words ("delete case old in suite
  // petstore"), in the same order.
  const std::vector<std::string>& summaries() const { return summaries_; }

  void Close() override {}
  Status CreateSuite(const std::string& name, const std::string& api) override;
  Status CreateTestCase(const std::string& suite, const suite::TestCase& testcase) override;
  Status DeleteSuite(const std::string& name) override;
  Status DeleteTestCase(const std::string& suite, const std::string& testcase) override;
  std::string GetContext() override;
  int GetCount() override;
  Result<suite::SuiteLookup> GetSuite(const std::string& name) override;
  Result<suite::TestCase> GetTestCase(const std::string& suite,
                                      const std::string& testcase) override;
  Result<suite::TestSuite> GetTestSuite(const std::string& name, bool full) override;
  bool HasMore() override;
  Result<std::vector<suite::TestCase>> ListTestCase(const std::string& suite) override;
  Result<std::vector<suite::TestSuite>> ListTestSuite() override;
  Result<std::string> Load() override;
  std::string PProf(const std::string&) override { return std::string(); }
  Status Put(const std::string& source) override;
  void Reset() override { cursor_ = -1; }
  Status UpdateSuite(const suite::TestSuite& suite) override;
  Status UpdateTestCase(const std::string& suite, const suite::TestCase& testcase) override;
  Status PutTestCase(const std::string& suite, const std::string& name,
                     const suite::CaseMaker& make) override;
  Status UpdateSuiteFrom(const std::string& name, const suite::SuiteMaker& make) override;
  Result<bool> Verify() override { return false; }

 private:
  std::string PathOf(const SuiteEntry& entry) const { return dir_ + "/" + entry.file; }
  Status Writable() const;
  void LogSkipped(const SuiteEntry& entry) const;
  // The first entry a change of suite `name` acts on, or null; `error` is
  // the read error of the last entry examined when none matches.
  const SuiteEntry* FindForChange(const std::string& name, std::optional<Error>* error) const;
  // Writes a changed suite file `file` and records it in the index.
  Status Write(const std::string& file, Result<suite::SuiteFileChange> change);
  // Finds suite `suite` for a change of its case `testcase`, reads it and
  // writes what `change` makes of its path, text and decoded suite.
  Status ChangeCases(
      const std::string& suite, const std::string& testcase,
      const std::function<Result<suite::SuiteFileChange>(const std::string& path, std::string text,
                                                         suite::TestSuite stored)>& change);

  std::string dir_;
  SuiteIndex* index_;
  bool writable_;
  int cursor_ = -1;
  std::vector<std::string> changed_;
  std::vector<std::string> summaries_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_INDEXED_STORE_H_

// Writer: a store of test suites and their cases.
//
// A store holds an ordered list of suite sources (file paths, or HTTP(S)
// addresses) filled by Put. Lookups walk that list in order and read every
// source afresh; nothing is cached, so a store always reflects the files as
// they are at the start of each operation. Every lookup by name takes the
// first source holding that name.
//
// Besides the suite operations the store keeps a cursor over its sources
// (HasMore, Load, GetContext, Reset) that ListTestCase uses too.
//
// Thread safety: the operations may be called from several threads; an
// implementation guards its source list, not the suite files and not the
// cursor. Two writers of one suite file, or a cursor shared by two threads,
// are the caller's to keep apart.
//
// The directory store below (NewFileWriter, file_loader.cc) is the
// reference store: no program serves from it. The server answers from
// gitstore's IndexedStore, which must give exactly the directory store's
// answers, errors and log lines; the store tests (gitstore's
// indexed_store_test, e2e's store_index_test) run the two side by side and
// compare. Change the behaviour here first, then make the indexed store
// agree.
#ifndef VTR_TESTING_WRITER_H_
#define VTR_TESTING_WRITER_H_

#include <pthread.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/model.h"
#include "testing/suite_edits.h"

namespace vtr::suite {

// What GetSuite answers: the suite found, if any, and its file path. When no
// source holds the name, `suite` is empty and `path` is the absolute path of
// the last source examined (empty for a store without sources).
struct SuiteLookup {
  std::optional<TestSuite> suite;
  std::string path;
};

// The reader/writer lock of a directory store. A waiting writer holds back
// new readers, so a stream of overlapping listings cannot starve changes.
// Not recursive: a thread must not take it again while holding it. Meets the
// SharedMutex requirements (std::unique_lock, std::shared_lock).
class StoreLock {
 public:
  StoreLock();
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  virtual ~Writer() = default;

  // Releases nothing: a store holds no open files between operations.
  virtual void Close() = 0;

  // Creates a suite file holding only `name` and `api` in the store's
  // directory, named "<name>.yaml". Fails with "name is required", "suite %s
  // already exists", a refusal of names that are not a plain file name, a
  // refusal when the file name is taken by another suite's file, or
  // "failed to create %q" when the directory cannot be made.
  virtual Status CreateSuite(const std::string& name, const std::string& api) = 0;

  // Replaces the first case named like `testcase` in the suite, or appends
  // it; a suite name that no source holds changes nothing and succeeds.
  virtual Status CreateTestCase(const std::string& suite, const TestCase& testcase) = 0;

  // Removes the file of the first suite with that name; "suite %s not found".
  virtual Status DeleteSuite(const std::string& name) = 0;

  // Removes the first case of that name; "testcase %s not found".
  virtual Status DeleteTestCase(const std::string& suite, const std::string& testcase) = 0;

  // The directory part of the source under the cursor.
  // REQUIRES: the cursor stands on a source (HasMore answered true).
  virtual std::string GetContext() = 0;

  // The number of sources.
  virtual int GetCount() = 0;

  // Looks a suite up for change (files are read without any checks).
  virtual Result<SuiteLookup> GetSuite(const std::string& name) = 0;

  // A copy of the first case of that name in the named suite (listing reads,
  // with full checks); "testcase %s not found".
  virtual Result<TestCase> GetTestCase(const std::string& suite, const std::string& testcase) = 0;

  // A copy of the first listed suite with that name, or an empty suite when
  // there is none. `full` has no effect on this store.
  virtual Result<TestSuite> GetTestSuite(const std::string& name, bool full) = 0;

  // Advances the cursor; true when it now stands on a source.
  virtual bool HasMore() = 0;

  // The cases of the named suite; an empty list when no source holds it.
  virtual Result<std::vector<TestCase>> ListTestCase(const std::string& suite) = 0;

  // Every readable suite, in source order; sources that fail to load or to
  // parse are logged and skipped. Never fails.
  virtual Result<std::vector<TestSuite>> ListTestSuite() = 0;

  // The text of the source under the cursor.
  // REQUIRES: the cursor stands on a source (HasMore answered true).
  virtual Result<std::string> Load() = 0;

  // Profile data by name; this store answers empty data for every name.
  virtual std::string PProf(const std::string& name) = 0;

  // Adds sources: an HTTP(S) address as it is, or every file matching a glob
  // pattern after brace expansion (see Expand). Answers the error of the last
  // expanded pattern only.
  virtual Status Put(const std::string& source) = 0;

  // Sets the cursor before the first source.
  virtual void Reset() = 0;

  // Rewrites the suite's name, base address, spec and parameters; the stored
  // cases are kept. "suite %s not found".
  virtual Status UpdateSuite(const TestSuite& suite) = 0;

  // Same as CreateTestCase.
  virtual Status UpdateTestCase(const std::string& suite, const TestCase& testcase) = 0;

  // CreateTestCase of the case `make` answers when given the stored case
  // named `name` (null when the suite has none), which it may keep fields
  // of. A suite name that no source holds changes nothing and succeeds.
  virtual Status PutTestCase(const std::string& suite, const std::string& name,
                             const CaseMaker& make) = 0;

  // UpdateSuite of the suite `make` answers when given the stored suite
  // named `name`. "suite %s not found".
  virtual Status UpdateSuiteFrom(const std::string& name, const SuiteMaker& make) = 0;

  // Whether the store is ready; this store answers false and no error.
  virtual Result<bool> Verify() = 0;
};

// A directory suite store whose new suite files go to `parent`, with a
// reader/writer lock of its own. It starts without sources: callers add
// them, normally with Put(parent + "/*.yaml").
std::unique_ptr<Writer> NewFileWriter(const std::string& parent);

// The same with a lock shared by several stores, so that they exclude each
// other's changes of their source lists.
std::unique_ptr<Writer> NewFileWriter(const std::string& parent, std::shared_ptr<StoreLock> lock);

// Brace expansion of one group: "a/{x,y}/*.yaml" gives "a/x/*.yaml" and
// "a/y/*.yaml". The group runs from the first "{" to the last "}" on the
// same line; its inside is split at every ",". Never empty.
std::vector<std::string> Expand(const std::string& text);

// Whether something exists at `path` (links followed). A failure other than
// "does not exist" answers true together with that error.
struct PathState {
  bool exists = false;
  std::optional<Error> error;
};
PathState PathExists(const std::string& path);

}  // namespace vtr::suite

#endif  // VTR_TESTING_WRITER_H_

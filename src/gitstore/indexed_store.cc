/*
 * Answers suite queries and edits for one directory by walking the entries of a borrowed
 * SuiteIndex in order and opening files where decoded content is needed. Listing reads match
 * suite_name among listed entries, while changes match lenient_name, so a file that fails the
 * parse can still be edited. Edits of an existing suite run through FindForChange, a read of the
 * file, a change function and then Write, which saves the text before it updates the index.
 * CreateSuite and DeleteSuite do their own file work but keep the same books: changed_ and
 * summaries_ grow together, one element each per touched file. HasMore and Load share cursor_ and
 * must be called in that order.
 */
#include "gitstore/indexed_store.h"

#include <unistd.h>

#include <cerrno>

#include "gitstore/request_limits.h"
#include "testing/file_io.h"
#include "testing/suite_edits.h"
#include "testing/suite_file.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::gitstore {
namespace {

// The shift by 20 divides by 1048576, so a limit of 8388608 bytes would be shown as 8 MiB.
Error TooLarge(const std::string& file, size_t bytes) {
  return Error(util::Sprintf(
      "suite file %s would hold %d bytes, more than the %d MiB the server writes: make its texts "
      "shorter or split it",
      file, static_cast<int>(bytes), static_cast<int>(kMaxSuiteFileBytes >> 20)));
}

}  // namespace

// The index is held as a plain pointer and is not owned: it must outlive the store, and changes
// made here are seen by its other users.
IndexedStore::IndexedStore(std::string dir, SuiteIndex* index, bool writable)
    : dir_(std::move(dir)), index_(index), writable_(writable) {
  util::Logln(dir_ + "/*.yaml", "pattern", index_->entries().size());
}

Status IndexedStore::Writable() const {
  if (!writable_) return Error("internal error: a change through a read-only store");
  return Ok();
}

// A read failure takes precedence over a parse failure, and an entry with neither logs nothing.
void IndexedStore::LogSkipped(const SuiteEntry& entry) const {
  if (entry.load_error) {
    util::Logln("failed to load data", *entry.load_error);
  } else if (entry.parse_error) {
    util::Logln("failed to parse data", *entry.parse_error, "from", PathOf(entry));
  }
}

std::vector<std::shared_ptr<const std::string>> IndexedStore::ListWire() {
  std::vector<std::shared_ptr<const std::string>> out;
  out.reserve(index_->entries().size());
  for (const auto& entry : index_->entries()) {
    if (entry.listed()) {
      out.push_back(entry.wire);
    } else {
      LogSkipped(entry);
    }
  }
  return out;
}

// The skipped files are logged on each call, since the index's shared listing may be handed out
// again without any walk over the entries here.
std::shared_ptr<const std::string> IndexedStore::Listing() {
  for (const auto& entry : index_->entries()) {
    if (!entry.listed()) LogSkipped(entry);
  }
  return index_->Listing();
}

std::shared_ptr<const std::string> IndexedStore::GetWire(const std::string& name) {
  std::shared_ptr<const std::string> found;
  for (const auto& entry : index_->entries()) {
    // The loop runs on after a match so that skipped files later in the order are logged too; the
    // !found test keeps the first of several suites with the same name.
    if (!entry.listed()) {
      LogSkipped(entry);
    } else if (!found && entry.suite_name == name) {
      found = entry.wire;
    }
  }
  return found;
}

Result<std::vector<suite::TestSuite>> IndexedStore::ListTestSuite() {
  std::vector<suite::TestSuite> suites;
  for (const auto& entry : index_->entries()) {
    if (!entry.listed()) {
      LogSkipped(entry);
      continue;
    }
    auto data = suite::ReadFile(PathOf(entry));
    // One listed file that can no longer be read or parsed fails the whole listing; the suites
    // gathered so far are dropped.
    if (!data.ok()) return data.error();
    auto parsed = suite::Parse(*data);
    if (!parsed.ok()) return parsed.error();
    suites.push_back(std::move(*parsed));
  }
  return suites;
}

Result<suite::TestSuite> IndexedStore::GetTestSuite(const std::string& name, bool) {
  const SuiteEntry* found = nullptr;
  for (const auto& entry : index_->entries()) {
    if (!entry.listed()) {
      LogSkipped(entry);
    } else if (!found && entry.suite_name == name) {
      found = &entry;
    }
  }
  // An unknown name is not an error here: the caller gets a default-constructed suite and has to
  // tell the two apart itself.
  if (!found) return suite::TestSuite();
  auto data = suite::ReadFile(PathOf(*found));
  if (!data.ok()) return data.error();
  return suite::Parse(*data);
}

const SuiteEntry* IndexedStore::FindForChange(const std::string& name,
                                              std::optional<Error>* error) const {
  // The error is cleared for each readable entry, so just a read failure after the last readable
  // file survives. With files a (unreadable) and b (readable, other name) the result is null
  // without an error; with the order reversed it is null with a's error. Callers turn the first
  // case into "not found" and pass the second on.
  error->reset();
  for (const auto& entry : index_->entries()) {
    if (entry.load_error) {
      *error = entry.load_error;
      continue;
    }
    error->reset();
    if (entry.lenient_name == name) return &entry;
  }
  return nullptr;
}

Result<suite::SuiteLookup> IndexedStore::GetSuite(const std::string& name) {
  suite::SuiteLookup lookup;
  std::optional<Error> error;
  const SuiteEntry* found = FindForChange(name, &error);
  if (found) {
    auto suite = suite::ParseTestSuiteFromFile(PathOf(*found));
    if (!suite.ok()) return suite.error();
    lookup.suite = std::move(*suite);
    lookup.path = PathOf(*found);
    return lookup;
  }
  // Without a match the path is that of the last entry, and it stays unset when the index is
  // empty. A pending read error still wins over this lookup.
  if (!index_->entries().empty()) lookup.path = PathOf(index_->entries().back());
  if (error) return *error;
  return lookup;
}

// Accepts the change as a Result so that callers can pass a failed edit straight in; it comes back
// unchanged and nothing is written. Both limits are checked before the disk is touched, and a
// value exactly at a limit passes.
Status IndexedStore::Write(const std::string& file, Result<suite::SuiteFileChange> change) {
  if (!change.ok()) return change.error();
  if (change->read_back.Items.size() > kMaxSuiteCases) {
    return Error(util::Sprintf(
        "suite %s would hold %d cases, more than the %d the server accepts in one suite",
        change->read_back.Name, static_cast<int>(change->read_back.Items.size()),
        static_cast<int>(kMaxSuiteCases)));
  }
  if (change->text.size() > kMaxSuiteFileBytes) return TooLarge(file, change->text.size());
  Status written = suite::WriteFileReplacing(dir_ + "/" + file, change->text);
  if (!written.ok()) return written;
  // Recorded only after the write succeeded, so a failed write leaves the index, changed_ and
  // summaries_ as they were.
  index_->RecordChecked(file, change->text, change->read_back);
  changed_.push_back(file);
  summaries_.push_back(std::move(change->summary));
  return Ok();
}

Status IndexedStore::CreateSuite(const std::string& name, const std::string& api) {
  if (suite::IsBlankName(name)) return Error("name is required");
  if (Status writable = Writable(); !writable.ok()) return writable;
  // This lookup also fails when the matching file cannot be parsed, or when no name matches and
  // the last entry is unreadable; in both cases no file is created.
  auto lookup = GetSuite(name);
  if (!lookup.ok()) return lookup.error();
  if (lookup->suite) return Error(util::Sprintf("suite %s already exists", name));
  if (Status valid = suite::CheckSuiteFileName(name); !valid.ok()) return valid;
  const std::string file = util::Sprintf("%s.yaml", name);
  const std::string path = dir_ + "/" + file;
  util::Logln("new suite file:", path);
  suite::TestSuite created;
  created.Name = name;
  created.API = api;
  auto checked = suite::CheckFile(created);
  // Releases the decoded suite early: from here on the checked text and its read_back are used.
  created = suite::TestSuite();
  if (!checked.ok()) return checked.error();
  if (checked->text.size() > kMaxSuiteFileBytes) return TooLarge(file, checked->text.size());
  bool exists = false;
  Status written = suite::CreateFileExclusive(path, checked->text, &exists);
  // Tested before the general status so that a file already on disk gets its own message. That can
  // happen although the lookup found no such suite, for example when x.yaml holds a suite with
  // another name.
  if (exists) return Error(util::Sprintf("suite file %s already exists", path));
  if (!written.ok()) return written;
  index_->RecordChecked(file, checked->text, checked->read_back);
  changed_.push_back(file);
  summaries_.push_back("create suite " + suite::ShownName(name));
  util::Logln(path, "pattern", 1);
  return Ok();
}

Status IndexedStore::UpdateSuite(const suite::TestSuite& given) {
  // The maker ignores the stored suite and returns the given one, which makes this a full
  // replacement through the same path as UpdateSuiteFrom.
  return UpdateSuiteFrom(given.Name, [&](const suite::TestSuite&) { return given; });
}

Status IndexedStore::UpdateSuiteFrom(const std::string& name, const suite::SuiteMaker& make) {
  if (name.empty()) return Error("name is required");
  if (Status writable = Writable(); !writable.ok()) return writable;
  std::optional<Error> error;
  const SuiteEntry* found = FindForChange(name, &error);
  if (!found) {
    if (error) return *error;
    return Error(util::Sprintf("suite %s not found", name));
  }
  // Copied because found points into the index, which Write modifies while it still needs the file
  // name.
  const std::string file = found->file;
  auto text = suite::ReadFile(PathOf(*found));
  if (!text.ok()) return text.error();
  // Must be decoded before the next statement moves the text away.
  suite::TestSuite stored = suite::ParseTestSuiteFromText(*text);
  return Write(
      file, suite::UpdateSuiteInFile(dir_ + "/" + file, std::move(*text), std::move(stored), make));
}

Status IndexedStore::DeleteSuite(const std::string& name) {
  if (name.empty()) return Error("name is required");
  if (Status writable = Writable(); !writable.ok()) return writable;
  for (const auto& entry : index_->entries()) {
    // Unreadable files are passed over without keeping their error, so a suite that might be in
    // one of them is reported as not found.
    if (entry.load_error || entry.lenient_name != name) continue;
    // The name and path are copied first, as entry refers to an element that Forget is about to
    // drop. For the same reason the loop returns afterwards instead of going on to the next entry.
    const std::string file = entry.file;
    const std::string path = PathOf(entry);
    index_->Forget(file);
    // Noted before the unlink, so changed() names the file even when the removal returns an error.
    changed_.push_back(file);
    summaries_.push_back("delete suite " + suite::ShownName(name));
    if (::unlink(path.c_str()) != 0) {
      return Error(util::Sprintf("remove %s: %s", path, util::ErrnoText(errno)));
    }
    return Ok();
  }
  return Error(util::Sprintf("suite %s not found", name));
}

Status IndexedStore::ChangeCases(
    const std::string& suite, const std::string& testcase,
    const std::function<Result<suite::SuiteFileChange>(const std::string& path, std::string text,
                                                       suite::TestSuite stored)>& change) {
  // Both names are required, and they are checked before write access, so an empty name gives the
  // same error on a read-only store.
  if (suite.empty() || testcase.empty()) return Error("name is required");
  if (Status writable = Writable(); !writable.ok()) return writable;
  std::optional<Error> error;
  const SuiteEntry* found = FindForChange(suite, &error);
  // No such suite: nothing changes, the read error of the last file aside.
  if (!found) return error ? Status(*error) : Ok();
  const std::string file = found->file;
  auto text = suite::ReadFile(PathOf(*found));
  if (!text.ok()) return text.error();
  suite::TestSuite stored = suite::ParseTestSuiteFromText(*text);
  return Write(file, change(dir_ + "/" + file, std::move(*text), std::move(stored)));
}

Status IndexedStore::CreateTestCase(const std::string& suite, const suite::TestCase& testcase) {
  return PutTestCase(suite, testcase.Name, [&](const suite::TestCase*) { return testcase; });
}

Status IndexedStore::UpdateTestCase(const std::string& suite, const suite::TestCase& testcase) {
  // Creating and updating a case are the same put, keyed by the case's name.
  return CreateTestCase(suite, testcase);
}

Status IndexedStore::PutTestCase(const std::string& suite, const std::string& name,
                                 const suite::CaseMaker& make) {
  return ChangeCases(
      suite, name, [&](const std::string& path, std::string text, suite::TestSuite stored) {
        return suite::PutCaseInFile(path, std::move(text), std::move(stored), name, make);
      });
}

Status IndexedStore::DeleteTestCase(const std::string& suite, const std::string& testcase) {
  return ChangeCases(
      suite, testcase, [&](const std::string& path, std::string text, suite::TestSuite stored) {
        return suite::RemoveCaseFromFile(path, std::move(text), std::move(stored), testcase);
      });
}

bool IndexedStore::HasMore() {
  // Advances before testing: from the initial -1 the first call moves to entry 0. With two entries
  // the calls answer true, true, false, and Load reads the current entry after each true.
  ++cursor_;
  return cursor_ >= 0 && static_cast<size_t>(cursor_) < index_->entries().size();
}

Result<std::string> IndexedStore::Load() {
  if (cursor_ < 0 || static_cast<size_t>(cursor_) >= index_->entries().size()) {
    return Error("no suite source under the cursor");
  }
  return suite::ReadFile(PathOf(index_->entries()[static_cast<size_t>(cursor_)]));
}

std::string IndexedStore::GetContext() { return dir_; }

int IndexedStore::GetCount() { return static_cast<int>(index_->entries().size()); }

Result<std::vector<suite::TestCase>> IndexedStore::ListTestCase(const std::string& suite) {
  std::optional<Error> load_error;
  for (const auto& entry : index_->entries()) {
    if (entry.load_error) {
      load_error = entry.load_error;
      continue;
    }
    load_error.reset();
    // Stricter than the other lookups: a parse error in a file ahead of the wanted suite ends the
    // search with that error. Files after the match are not looked at, so their errors do not
    // matter.
    if (entry.parse_error) return *entry.parse_error;
    if (entry.suite_name != suite) continue;
    auto data = suite::ReadFile(PathOf(entry));
    if (!data.ok()) return data.error();
    auto parsed = suite::Parse(*data);
    if (!parsed.ok()) return parsed.error();
    return std::move(parsed->Items);
  }
  if (load_error) return *load_error;
  return std::vector<suite::TestCase>();
}

Result<suite::TestCase> IndexedStore::GetTestCase(const std::string& suite,
                                                  const std::string& testcase) {
  // An unknown suite yields an empty list, so it ends in the same "testcase not found" error as an
  // unknown case.
  auto cases = ListTestCase(suite);
  if (!cases.ok()) return cases.error();
  for (auto& c : *cases) {
    if (c.Name == testcase) return std::move(c);
  }
  return Error(util::Sprintf("testcase %s not found", testcase));
}

Status IndexedStore::Put(const std::string& source) {
  // The sources are the index's; a file of the directory is read into it.
  const std::string prefix = dir_ + "/";
  // The source must start with the directory and hold no further slash. For the directory /w/s,
  // /w/s/a.yaml is recorded as a.yaml, while /w/s/sub/a.yaml and /w/s2/a.yaml are refused.
  if (source.rfind(prefix, 0) != 0 || source.find('/', prefix.size()) != std::string::npos) {
    return Error(util::Sprintf("%s: an indexed store serves only the files of %s", source, dir_));
  }
  // The read result is handed over whole, so a file that cannot be read does not make Put itself
  // fail.
  index_->Record(source.substr(prefix.size()), suite::ReadFile(source));
  return Ok();
}

}  // namespace vtr::gitstore

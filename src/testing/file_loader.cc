// The directory suite store: suite files listed by glob patterns, read
// afresh by every operation. The reference the indexed store is checked
// against (writer.h).
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "golang/path.h"
#include "testing/file_io.h"
#include "testing/suite_edits.h"
#include "testing/suite_file.h"
#include "testing/writer.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"
#include "util/parallel.h"

namespace vtr::suite {
namespace {

// At most this many threads read and parse one listing.
constexpr size_t kParseThreads = 8;

bool IsHttpAddress(const std::string& source) {
  return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

// Everything before the last "/", or "." when there is none.
std::string DirectoryOf(const std::string& path) {
  // A slash at position 0 is kept, since cutting there would leave an empty name: "/a.yaml" gives
  // "/", while "x/a.yaml" gives "x" and "a.yaml" gives ".".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return golang::CleanPath(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    return Error(util::Sprintf("getwd: %s", util::ErrnoText(errno)));
  }
  return golang::CleanPath(std::string(cwd) + "/" + path);
}

// Whether a glob pattern is well formed: classes are closed and not empty,
// ranges have both ends, an escape is followed by a character.
bool WellFormedPattern(const std::string& pattern) {
  // Checked before glob(), which takes an unclosed class as plain text, so a mistyped pattern
  // would otherwise look like one without matches. In "[a-c]" the class loop reads "a", sees the
  // dash, reads "c" and counts one member, and the "]" then ends it; "[]" and "[a-]" are refused.
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (++i >= pattern.size()) return false;
    } else if (c == '[') {
      ++i;
      if (i < pattern.size() && pattern[i] == '^') ++i;
      int members = 0;
      for (;;) {
        if (i >= pattern.size()) return false;
        if (pattern[i] == ']' && members > 0) break;
        // Steps over one end of a range or a single member, with its backslash if it has one, and
        // leaves `i` just after it. A bare "-" or "]" is refused here and needs the backslash.
        auto escaped_char = [&]() -> bool {
          if (i >= pattern.size() || pattern[i] == '-' || pattern[i] == ']') return false;
          if (pattern[i] == '\\' && ++i >= pattern.size()) return false;
          ++i;
          return true;
        };
        if (!escaped_char()) return false;
        if (i < pattern.size() && pattern[i] == '-') {
          ++i;
          if (!escaped_char()) return false;
        }
        ++members;
      }
    }
  }
  return true;
}

// Paths compared element by element, as a directory walk lists them.
bool PathLess(const std::string& a, const std::string& b) {
  // Comparing whole strings would put "a-b/x" before "a/x", because "-" sorts below "/"; by
  // element "a" comes before "a-b". A path that runs out first is the lesser one, and equal paths
  // give false, as std::sort requires.
  size_t i = 0, j = 0;
  for (;;) {
    size_t ae = a.find('/', i), be = b.find('/', j);
    std::string_view as(a.data() + i, (ae == std::string::npos ? a.size() : ae) - i);
    std::string_view bs(b.data() + j, (be == std::string::npos ? b.size() : be) - j);
    if (as != bs) return as < bs;
    if (ae == std::string::npos || be == std::string::npos) {
      return ae == std::string::npos && be != std::string::npos;
    }
    i = ae + 1;
    j = be + 1;
  }
}

// `paths_` is guarded by `lock_`, which may be shared with other stores, `parent_` by
// `parent_mutex_`, and the cursor `index_` is atomic. Put holds both locks and takes `lock_`
// first. `lock_` is not recursive: a method holding it, even shared, must not call one that takes
// it again, such as PathCount, or a waiting writer would block both for good.
class FileLoader final : public Writer {
 public:
  FileLoader(std::string parent, std::shared_ptr<StoreLock> lock)
      : parent_(std::move(parent)), lock_(std::move(lock)) {}

  void Close() override {}

  Status Put(const std::string& source) override {
    std::unique_lock<StoreLock> write(*lock_);
    {
      std::lock_guard<std::mutex> guard(parent_mutex_);
      if (parent_.empty()) parent_ = DirectoryOf(source);
    }
    // An address is listed as it stands, because a "?" or "{" in it would otherwise be read as
    // pattern syntax.
    if (IsHttpAddress(source)) {
      paths_.push_back(source);
      return Ok();
    }
    Status last;
    for (const std::string& pattern : Expand(source)) {
      size_t count = 0;
      if (!WellFormedPattern(pattern)) {
        last = Error("syntax error in pattern");
      } else {
        last = Ok();
        glob_t matches{};
        // GLOB_NOSORT spares a sort that PathLess would redo, and GLOB_PERIOD lets wildcards match
        // names with a leading dot. A pattern without matches adds nothing, is logged with a count
        // of 0 and still leaves the status Ok.
        int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_PERIOD, nullptr, &matches);
        if (rc == 0) {
          std::vector<std::string> found(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
          std::sort(found.begin(), found.end(), PathLess);
          count = found.size();
          paths_.insert(paths_.end(), found.begin(), found.end());
        }
        ::globfree(&matches);
      }
      util::Logln(pattern, "pattern", count);
    }
    return last;
  }

  bool HasMore() override {
    // The cursor rests one before the first source, so HasMore must be called before each Load.
    // With two sources it moves from -1 to 0 and 1, answering true, and the third call moves it to
    // 2 and answers false.
    int next = ++index_;
    return next >= 0 && static_cast<size_t>(next) < PathCount();
  }

  Result<std::string> Load() override {
    auto source = Current();
    if (!source) return Error("no suite source under the cursor");
    return LoadData(*source);
  }

  std::string GetContext() override {
    auto source = Current();
    return source ? DirectoryOf(*source) : std::string();
  }

  int GetCount() override { return static_cast<int>(PathCount()); }

  void Reset() override { index_ = -1; }

  Result<std::vector<TestSuite>> ListTestSuite() override {
    std::shared_lock<StoreLock> read(*lock_);
    // Files are read and parsed in parallel; what is logged and answered
    // keeps the sources' order.
    std::vector<std::optional<Result<std::string>>> data(paths_.size());
    // Each index has its own slot, so the workers write without a lock, and the shared lock held
    // here keeps `paths_` still while they read it. `parsed[i]` stays empty when the load failed,
    // which is why the loop below looks at `data[i]` first.
    std::vector<std::optional<Result<TestSuite>>> parsed(paths_.size());
    util::ParallelFor(paths_.size(), kParseThreads, [&](size_t i) {
      data[i] = LoadData(paths_[i]);
      if (data[i]->ok()) parsed[i] = Parse(**data[i]);
    });
    std::vector<TestSuite> suites;
    suites.reserve(paths_.size());
    for (size_t i = 0; i < paths_.size(); ++i) {
      if (!data[i]->ok()) {
        util::Logln("failed to load data", data[i]->error());
        continue;
      }
      if (!parsed[i]->ok()) {
        util::Logln("failed to parse data", parsed[i]->error(), "from", paths_[i]);
        continue;
      }
      suites.push_back(std::move(**parsed[i]));
    }
    return suites;
  }

  // The flag is not used. No lock is taken here because ListTestSuite takes its own. Of two suites
  // with one name the first listed wins, and an unknown name gives an empty TestSuite, not an
  // error.
  Result<TestSuite> GetTestSuite(const std::string& name, bool) override {
    auto suites = ListTestSuite();
    if (!suites.ok()) return suites.error();
    for (auto& suite : *suites) {
      if (suite.Name == name) return std::move(suite);
    }
    return TestSuite();
  }

  Result<SuiteLookup> GetSuite(const std::string& name) override {
    std::shared_lock<StoreLock> read(*lock_);
    SuiteLookup lookup;
    std::optional<Error> last_error;
    for (const std::string& path : paths_) {
      auto absolute = AbsolutePath(path);
      if (!absolute.ok()) return absolute.error();
      // Set before the file is parsed and kept when nothing matches: CreateSuite takes the
      // directory of the last path examined when no parent is set.
      lookup.path = *absolute;
      auto suite = ParseTestSuiteFromFile(*absolute);
      if (!suite.ok()) {
        last_error = suite.error();
        continue;
      }
      last_error.reset();
      if (suite->Name == name) {
        lookup.suite = std::move(*suite);
        return lookup;
      }
    }
    if (last_error) return *last_error;
    return lookup;
  }

  Status CreateSuite(const std::string& name, const std::string& api) override {
    if (IsBlankName(name)) return Error("name is required");
    auto lookup = GetSuite(name);
    if (!lookup.ok()) return lookup.error();
    if (lookup->suite) return Error(util::Sprintf("suite %s already exists", name));
    std::string parent;
    {
      // The guard must end before the call of Put below, which locks `parent_mutex_` again. With
      // no sources at all `lookup->path` is empty, so the parent becomes "." and a suite "demo"
      // goes to demo.yaml in the working directory.
      std::lock_guard<std::mutex> guard(parent_mutex_);
      if (parent_.empty()) parent_ = DirectoryOf(lookup->path);
      parent = parent_;
    }
    // The name is checked before any directory is made, so a refused name leaves nothing behind on
    // disk.
    if (auto valid = CheckSuiteFileName(name); !valid.ok()) return valid;
    if (auto made = MakeDirectories(parent); !made.ok()) return made;
    auto path = AbsolutePath(parent + "/" + util::Sprintf("%s.yaml", name));
    if (!path.ok()) return path.error();
    util::Logln("new suite file:", *path);
    TestSuite suite;
    suite.Name = name;
    suite.API = api;
    auto text = CheckedFileText(suite);
    if (!text.ok()) return text.error();
    bool exists = false;
    Status written = CreateFileExclusive(*path, *text, &exists);
    if (exists) {
      // Another suite's file (or anything else) already has this name.
      return Error(util::Sprintf("suite file %s already exists", *path));
    }
    // A glob of the one file just written: its only error would be a pattern one.
    if (written.ok()) (void)Put(*path);
    return written;
  }

  Status UpdateSuite(const TestSuite& suite) override {
    return UpdateSuiteFrom(suite.Name, [&](const TestSuite&) { return suite; });
  }

  Status UpdateSuiteFrom(const std::string& name, const SuiteMaker& make) override {
    if (name.empty()) return Error("name is required");
    auto found = FindForChange(name);
    if (!found.ok()) return found.error();
    if (!*found) return Error(util::Sprintf("suite %s not found", name));
    Stored& stored = **found;
    // The text and the decoded suite are moved on, but the path is an argument of both calls and
    // must stay unmoved, since the order in which arguments are evaluated is not fixed.
    return Save(stored.path, UpdateSuiteInFile(stored.path, std::move(stored.text),
                                               std::move(stored.suite), make));
  }

  Status DeleteSuite(const std::string& name) override {
    // An empty name would match a file that decodes to nothing.
    if (name.empty()) return Error("name is required");
    // Held exclusively for the whole search, because the entry found is erased by its index, which
    // a concurrent Put or delete could otherwise shift. Files that do not parse are passed over.
    std::unique_lock<StoreLock> write(*lock_);
    for (size_t i = 0; i < paths_.size(); ++i) {
      auto suite = ParseTestSuiteFromFile(paths_[i]);
      if (!suite.ok() || suite->Name != name) continue;
      const std::string path = paths_[i];
      paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(i));
      if (::unlink(path.c_str()) != 0) {
        return Error(util::Sprintf("remove %s: %s", path, util::ErrnoText(errno)));
      }
      return Ok();
    }
    return Error(util::Sprintf("suite %s not found", name));
  }

  Result<std::vector<TestCase>> ListTestCase(const std::string& suite) override {
    // Puts the cursor back to -1 on every way out, early returns included, so that the next walk
    // starts at the first source.
    struct CursorReset {
      std::atomic<int>* index;
      ~CursorReset() { *index = -1; }
    } reset{&index_};
    std::optional<Error> load_error;
    // A source that cannot be loaded is passed over, and its error is answered only if no later
    // one loads. A source that loads but does not parse ends the walk at once.
    while (HasMore()) {
      auto data = Load();
      if (!data.ok()) {
        load_error = data.error();
        continue;
      }
      load_error.reset();
      auto parsed = Parse(*data);
      if (!parsed.ok()) return parsed.error();
      if (parsed->Name == suite) return std::move(parsed->Items);
    }
    if (load_error) return *load_error;
    return std::vector<TestCase>();
  }

  Result<TestCase> GetTestCase(const std::string& suite, const std::string& testcase) override {
    auto cases = ListTestCase(suite);
    if (!cases.ok()) return cases.error();
    for (auto& c : *cases) {
      if (c.Name == testcase) return std::move(c);
    }
    return Error(util::Sprintf("testcase %s not found", testcase));
  }

  Status CreateTestCase(const std::string& suite, const TestCase& testcase) override {
    // The maker ignores the case already stored, if there is one, and no existence test is made
    // here, so UpdateTestCase can go through the same call.
    return PutTestCase(suite, testcase.Name, [&](const TestCase*) { return testcase; });
  }

  Status UpdateTestCase(const std::string& suite, const TestCase& testcase) override {
    return CreateTestCase(suite, testcase);
  }

  Status PutTestCase(const std::string& suite, const std::string& name,
                     const CaseMaker& make) override {
    if (suite.empty() || name.empty()) return Error("name is required");
    auto found = FindForChange(suite);
    if (!found.ok()) return found.error();
    // When no source holds the suite, nothing is written and the answer is Ok, unlike in
    // UpdateSuiteFrom, which reports an error.
    if (!*found) return Ok();
    Stored& stored = **found;
    return Save(stored.path, PutCaseInFile(stored.path, std::move(stored.text),
                                           std::move(stored.suite), name, make));
  }

  Status DeleteTestCase(const std::string& suite, const std::string& testcase) override {
    if (suite.empty() || testcase.empty()) return Error("name is required");
    auto found = FindForChange(suite);
    if (!found.ok()) return found.error();
    if (!*found) return Ok();
    Stored& stored = **found;
    return Save(stored.path, RemoveCaseFromFile(stored.path, std::move(stored.text),
                                                std::move(stored.suite), testcase));
  }

  Result<bool> Verify() override { return false; }

  std::string PProf(const std::string&) override { return std::string(); }

 private:
  // The source list is read under a short shared lock by the operations
  // that hold no lock otherwise, so that a concurrent Put never moves the
  // list under them.
  std::vector<std::string> Snapshot() {
    std::shared_lock<StoreLock> read(*lock_);
    return paths_;
  }
  size_t PathCount() {
    std::shared_lock<StoreLock> read(*lock_);
    return paths_.size();
  }
  // Reads the cursor once, so that the range check and the access use the same number, and answers
  // a copy that stays valid after the lock is released. Before the first HasMore and past the end
  // there is nothing to answer.
  std::optional<std::string> Current() {
    std::shared_lock<StoreLock> read(*lock_);
    int i = index_;
    if (i < 0 || static_cast<size_t>(i) >= paths_.size()) return std::nullopt;
    return paths_[static_cast<size_t>(i)];
  }

  // A suite file as a change finds it.
  struct Stored {
    std::string path;  // as listed
    std::string text;
    TestSuite suite;  // decoded without checks
  };

  // The first source holding the suite, read without checks; none (and the
  // read error of the last source examined) when no source holds it.
  Result<std::optional<Stored>> FindForChange(const std::string& name) {
    std::optional<Error> last_error;
    // The walk runs over a copy, so no lock is held while files are read and a Put waits only for
    // the copying.
    for (const std::string& source : Snapshot()) {
      auto text = ReadFile(source);
      if (!text.ok()) {
        last_error = text.error();
        continue;
      }
      last_error.reset();
      TestSuite suite = ParseTestSuiteFromText(*text);
      if (suite.Name == name) {
        return std::optional<Stored>(Stored{source, std::move(*text), std::move(suite)});
      }
    }
    if (last_error) return *last_error;
    return std::optional<Stored>();
  }

  // Writes a changed file: only what the listing will read back, so a
  // change that would make the suite fail its checks is refused with the
  // file left as it was.
  static Status Save(const std::string& path, Result<SuiteFileChange> change) {
    if (!change.ok()) return change.error();
    return WriteFileReplacing(path, change->text);
  }

  static Status MakeDirectories(const std::string& dir) {
    std::string current;
    size_t start = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one before the leading slash is
    // skipped. At the last prefix `end` is dir.size(), so `start` passes it and the loop stops.
    while (start <= dir.size()) {
      size_t end = dir.find('/', start);
      if (end == std::string::npos) end = dir.size();
      current = dir.substr(0, end);
      start = end + 1;
      if (current.empty()) continue;
      if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
        return Error(util::Sprintf("failed to create %q", dir));
      }
    }
    struct stat st;
    // mkdir answers EEXIST for a plain file of that name too, so the loop alone does not prove
    // that `dir` is a directory.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error(util::Sprintf("failed to create %q", dir));
    }
    return Ok();
  }

  std::vector<std::string> paths_;
  std::atomic<int> index_{-1};
  std::mutex parent_mutex_;
  std::string parent_;
  std::shared_ptr<StoreLock> lock_;
};

}  // namespace

StoreLock::StoreLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // The default kind in glibc lets new readers in ahead of a waiting writer, so steady listings
  // could hold off a Put. This kind puts writers first, at the price that a thread must not take
  // the shared lock twice.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}
StoreLock::~StoreLock() { pthread_rwlock_destroy(&lock_); }
void StoreLock::lock() { pthread_rwlock_wrlock(&lock_); }
void StoreLock::unlock() { pthread_rwlock_unlock(&lock_); }
void StoreLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void StoreLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

// The writer gets a lock of its own, so it excludes no other writer working on the same files; for
// that, pass one lock to both.
std::unique_ptr<Writer> NewFileWriter(const std::string& parent) {
  return NewFileWriter(parent, std::make_shared<StoreLock>());
}

std::unique_ptr<Writer> NewFileWriter(const std::string& parent, std::shared_ptr<StoreLock> lock) {
  return std::make_unique<FileLoader>(parent, std::move(lock));
}

std::vector<std::string> Expand(const std::string& text) {
  // The first "{" with a "}" after it on the same line, up to the last "}"
  // of that line.
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    size_t line_end = text.find('\n', open);
    if (line_end == std::string::npos) line_end = text.size();
    size_t close = text.rfind('}', line_end == 0 ? 0 : line_end - 1);
    if (close == std::string::npos || close <= open) continue;
    // The group keeps its braces so that it can be found again in the whole text. For
    // "s/{a,b}.yaml" it is "{a,b}", `inside` is "a,b", and the answer is "s/a.yaml", then
    // "s/b.yaml". "s{}.yaml" has one empty piece and gives "s.yaml".
    const std::string group = text.substr(open, close - open + 1);
    const std::string inside = group.substr(1, group.size() - 2);
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t comma = inside.find(',', start);
      std::string piece =
          inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::string expanded;
      size_t from = 0;
      for (size_t at = text.find(group); at != std::string::npos; at = text.find(group, from)) {
        expanded.append(text, from, at - from);
        expanded += piece;
        from = at + group.size();
      }
      expanded.append(text, from, std::string::npos);
      out.push_back(std::move(expanded));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return out;
  }
  return {text};
}

PathState PathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return PathState{true, std::nullopt};
  if (errno == ENOENT) return PathState{false, std::nullopt};
  // For a failure other than ENOENT, such as a directory that may not be searched, the path counts
  // as existing and the error comes with it, so a caller does not take an unreadable path for a
  // free one.
  return PathState{true, Error(util::Sprintf("stat %s: %s", path, util::ErrnoText(errno)))};
}

}  // namespace vtr::suite

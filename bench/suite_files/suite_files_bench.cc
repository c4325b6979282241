// Suite files per second, single-threaded: Parse (YAML, unique names and the
// schema), ParseTestSuiteFromFile, SaveTestSuiteToFile, the store's
// listing, which reads and parses every file of a directory, and the change
// of one case in a file (edited in place, and written whole).
//
// The corpus is a directory of suite files: VTR_BENCH_SUITES when set (the
// team's fixed corpus, so figures compare across parsers), otherwise 1,000
// generated files of 20 cases each (about 8 KB each).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "testing/file_io.h"
#include "testing/suite_edits.h"
#include "testing/suite_file.h"
#include "testing/writer.h"
#include "util/log.h"

namespace {

using vtr::suite::TestCase;
using vtr::suite::TestSuite;

// The caller owns the directory and removes it with RemoveTree. An empty TMPDIR counts as unset.
std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vtr-bench-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and `pattern` then
  // holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Handles a flat directory of files, which is what the benchmarks create. It doesn't descend: a
// subdirectory would survive unlink, and rmdir would then leave the whole directory behind.
void RemoveTree(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

// The generator is passed by reference and runs on from suite to suite. One more or one fewer draw
// here therefore changes the content of the cases and suites after it.
TestSuite GeneratedSuite(int index, std::mt19937& rng) {
  static const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  static const char* kResources[] = {"users", "orders", "items", "carts", "payments"};
  // Gives 0 to n - 1, so `n` must be positive. The sequence of mt19937 is fixed by the C++
  // standard, while the standard distributions may differ between libraries.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  TestSuite s;
  s.Name = "service-" + std::to_string(index);
  s.API = "{{default \"http://localhost:8080\" (env \"SERVER\")}}/api";
  s.Param = {{"tenant", "t-" + std::to_string(pick(100))},
             {"token", "tok-" + std::to_string(rng())}};
  for (int i = 0; i < 20; ++i) {
    TestCase c;
    const std::string resource = kResources[pick(5)];
    c.Name = resource + "-" + std::to_string(i);
    c.Request.API = "/" + resource + "/" + std::to_string(pick(100000));
    c.Request.Method = kMethods[pick(5)];
    c.Request.Query["page"] = std::to_string(pick(10));
    c.Request.Query["size"] = std::to_string(10 * pick(10));
    c.Request.Header = {{"Authorization", "Bearer {{.param.token}}"},
                        {"Content-Type", "application/json"},
                        {"X-Request-Id", "{{randAlpha 12}}"}};
    // POST, PUT and PATCH cases get a body, the others none, so the corpus holds both short and
    // long cases.
    if (c.Request.Method != "GET" && c.Request.Method != "DELETE") {
      c.Request.Body.Value =
          "{\"name\":\"user " + std::to_string(pick(1000)) +
          "\",\"tenant\":\"{{.param.tenant}}\",\"amount\":" + std::to_string(pick(10000)) +
          ".5,\"tags\":[\"a\",\"b\"]}";
    }
    c.Expect.StatusCode = c.Request.Method == "POST" ? 201 : 200;
    c.Expect.BodyFieldsExpect = {{"code", 0}, {"data.id", pick(100000)}};
    c.Expect.Verify = {"data.data.id > 0", "len(data.data.items) >= 0"};
    s.Items.push_back(std::move(c));
  }
  return s;
}

// The corpus: file paths and their texts, loaded once.
struct Corpus {
  std::string dir;
  bool generated = false;
  // These three lists run in step: entry i of `texts` and `suites` comes from entry i of `paths`.
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  std::vector<TestSuite> suites;
  size_t bytes = 0;

  Corpus() {
    const char* env = std::getenv("VTR_BENCH_SUITES");
    if (env && *env) {
      dir = env;
    } else {
      dir = MakeTempDir();
      generated = true;
      // A fixed seed, so repeated runs work on the same corpus.
      std::mt19937 rng(20261221);
      for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/suite-%04d.yaml", i);
        // The generated files come out of the same writer that is benchmarked below, so the
        // parsers read its style of YAML.
        if (!vtr::suite::SaveTestSuiteToFile(GeneratedSuite(i, rng), dir + name).ok()) {
          std::abort();
        }
      }
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) std::abort();
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // Longer than five characters, so a file named just ".yaml" is left out. For "a.yaml" the
      // comparison starts at index 1.
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".yaml") == 0) {
        paths.push_back(dir + "/" + name);
      }
    }
    ::closedir(d);
    // readdir gives no set order. Sorting makes the benchmarks visit the files alike in each run.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      auto text = vtr::suite::ReadFile(p);
      if (!text.ok()) std::abort();
      bytes += text->size();
      texts.push_back(std::move(*text));
      // Parses the stored copy, because `text` has just been moved from. Any file that can't be
      // read or parsed ends the program here, before something is measured.
      auto suite = vtr::suite::ParseFromData(texts.back());
      if (!suite.ok()) std::abort();
      suites.push_back(std::move(*suite));
    }
  }
  ~Corpus() {
    // A directory named by VTR_BENCH_SUITES belongs to the user and is left alone.
    if (generated) RemoveTree(dir);
  }
};

const Corpus& Files() {
  // Built on the first call and shared by the benchmarks after that. They call this ahead of their
  // timed loop, so loading isn't measured. The destructor runs at normal exit and removes
  // generated files.
  static const Corpus corpus;
  return corpus;
}

// One iteration passes over the whole corpus, so the totals are iterations times files: 10
// iterations over 1,000 files count as 10,000 items. Called after the loop, when the iteration
// count is final.
void Report(benchmark::State& state, const Corpus& c) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.paths.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["files"] = static_cast<double>(c.paths.size());
}

void BM_Parse(benchmark::State& state) {
  const Corpus& c = Files();
  for (auto _ : state) {
    for (const auto& text : c.texts) {
      auto suite = vtr::suite::Parse(text);
      if (!suite.ok()) {
        state.SkipWithError(suite.error().message().c_str());
        return;
      }
      // Keeps the compiler from dropping a parse whose result is not used otherwise.
      benchmark::DoNotOptimize(suite);
    }
  }
  Report(state, c);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseTestSuiteFromFile(benchmark::State& state) {
  const Corpus& c = Files();
  for (auto _ : state) {
    for (const auto& path : c.paths) {
      // Takes the path and not the loaded text, so the difference from BM_Parse is the cost of
      // reading the file.
      auto suite = vtr::suite::ParseTestSuiteFromFile(path);
      benchmark::DoNotOptimize(suite);
    }
  }
  Report(state, c);
}
BENCHMARK(BM_ParseTestSuiteFromFile)->Unit(benchmark::kMillisecond);

void BM_SaveTestSuiteToFile(benchmark::State& state) {
  const Corpus& c = Files();
  // Writes to a directory of its own, so the corpus stays as it was for the other benchmarks.
  // Later iterations save to the same paths as the first.
  const std::string out = MakeTempDir();
  for (auto _ : state) {
    for (size_t i = 0; i < c.suites.size(); ++i) {
      auto status =
          vtr::suite::SaveTestSuiteToFile(c.suites[i], out + "/s-" + std::to_string(i) + ".yaml");
      if (!status.ok()) {
        state.SkipWithError(status.error().message().c_str());
        break;
      }
    }
  }
  Report(state, c);
  RemoveTree(out);
}
BENCHMARK(BM_SaveTestSuiteToFile)->Unit(benchmark::kMillisecond);

// What every Loader listing does: a fresh store, one Put, one ListTestSuite.
void BM_ListTestSuite(benchmark::State& state) {
  const Corpus& c = Files();
  // Log lines go to /dev/null while the loop runs, so a terminal's speed doesn't enter the
  // figures.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  vtr::util::SetLogOutput(null_fd);
  for (auto _ : state) {
    auto store = vtr::suite::NewFileWriter(c.dir);
    (void)store->Put(c.dir + "/*.yaml");
    auto suites = store->ListTestSuite();
    // A file that was skipped would make the listing look faster than it is, so a wrong count
    // voids the result.
    if (suites->size() != c.paths.size()) {
      state.SkipWithError("not every file was listed");
      break;
    }
  }
  // The log is switched away before the descriptor is closed, or later lines would be written to a
  // closed one.
  vtr::util::SetLogOutput(-1);
  ::close(null_fd);
  Report(state, c);
}
BENCHMARK(BM_ListTestSuite)->Unit(benchmark::kMillisecond);

// One field of one case changed, as a store changes a file: decoding the
// stored text, the change, and the full check of what is written. Edited
// in place (what the stores do), and written whole (as they did before).
void ChangeOneCase(benchmark::State& state, bool in_place) {
  const Corpus& c = Files();
  const int null_fd = ::open("/dev/null", O_WRONLY);
  vtr::util::SetLogOutput(null_fd);
  for (auto _ : state) {
    for (const auto& text : c.texts) {
      // Parsed anew for each change, because both branches use `stored` up: one moves it away, the
      // other alters it.
      TestSuite stored = vtr::suite::ParseTestSuiteFromText(text);
      // A copy, since `stored` is moved from before the name's last use. at(0) throws on a suite
      // without cases, so each corpus file needs at least one.
      const std::string name = stored.Items.at(0).Name;
      // Builds the new case from a copy of the old one and adds to its path, so /users/5 becomes
      // /users/5/changed. The original stays untouched.
      auto change = [](const TestCase* was) {
        TestCase changed = *was;
        changed.Request.API += "/changed";
        return changed;
      };
      if (in_place) {
        auto changed =
            vtr::suite::PutCaseInFile("bench.yaml", text, std::move(stored), name, change);
        // A change that succeeded without being done in place counts as a failure too, as its time
        // would be reported under the wrong name.
        if (!changed.ok() || !changed->in_place) {
          state.SkipWithError("not changed in place");
          break;
        }
        benchmark::DoNotOptimize(changed);
      } else {
        // `change` returns a full copy before PutCase touches the suite, so reading from the same
        // suite that is being altered is fine.
        vtr::suite::PutCase(&stored, change(&stored.Items[0]));
        auto checked = vtr::suite::CheckFile(stored);
        if (!checked.ok()) {
          state.SkipWithError(checked.error().message().c_str());
          break;
        }
        benchmark::DoNotOptimize(checked);
      }
    }
  }
  vtr::util::SetLogOutput(-1);
  ::close(null_fd);
  Report(state, c);
}
// Two named functions over one body, so both ways appear as rows of their own and differ in
// nothing but the flag.
void BM_ChangeOneCaseInPlace(benchmark::State& state) { ChangeOneCase(state, true); }
void BM_ChangeOneCaseWrittenWhole(benchmark::State& state) { ChangeOneCase(state, false); }
BENCHMARK(BM_ChangeOneCaseInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeOneCaseWrittenWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

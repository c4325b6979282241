// Object comparison of two 50 KB documents that differ in 10 places.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "compare/compare.h"

namespace {

using nlohmann::json;

// A fixed pseudo-random sequence, so every run compares the same documents.
struct Lcg {
  // The fixed seed makes every run draw the same numbers; a Documents build starts its own Lcg
  // from here.
  uint64_t state = 42;
  uint32_t Next() {
    // The step works modulo 2^64 through unsigned wraparound, where the low bits repeat after
    // short periods. Next therefore drops 33 bits and answers the upper 31, a value below 2^31.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Takes exactly eight draws: three for the tags, then one each for name, active, score, city and
// zip. Braced lists evaluate left to right, so reordering the fields changes the data of every
// record.
json Record(Lcg& rng, int i) {
  json tags = json::array();
  for (int t = 0; t < 3; ++t) tags.push_back("tag-" + std::to_string(rng.Next() % 1000));
  return {{"id", i},
          {"name", "user-" + std::to_string(rng.Next())},
          {"active", rng.Next() % 2 == 0},
          {"score", (rng.Next() % 100000) / 100.0},
          {"address",
           {{"city", "city-" + std::to_string(rng.Next() % 500)},
            {"zip", std::to_string(10000 + rng.Next() % 90000)}}},
          {"tags", tags}};
}

struct Documents {
  json expected;
  json actual;
  std::string expected_text;
  std::string actual_text;
};

const Documents& Docs() {
  // Built once, on first use. The benchmarks call Docs() before their loops, so the build is not
  // timed.
  static const Documents docs = [] {
    Documents d;
    Lcg rng;
    json records = json::array();
    int i = 0;
    // The text is measured again after each added record, before "total" exists, so the final
    // document ends slightly above 50 KB.
    while (json{{"records", records}}.dump().size() < 50 * 1024)
      records.push_back(Record(rng, i++));
    d.expected = {{"records", records}, {"total", i}};
    d.actual = d.expected;
    // Ten differences spread over the document, of several kinds.
    for (int k = 0; k < 10; ++k) {
      // Integer division spaces the edits evenly: with 305 records the step is 30 and records 0,
      // 30, up to 270 change.
      json& r = d.actual["records"][static_cast<size_t>(k * (i / 10))];
      // Kinds 0 and 1 occur three times (k = 0, 4, 8 and 1, 5, 9), kinds 2 and 3 twice.
      switch (k % 4) {
        case 0: r["score"] = r["score"].get<double>() + 1; break;
        case 1: r["address"]["city"] = "elsewhere"; break;
        case 2: r["active"] = !r["active"].get<bool>(); break;
        case 3: r["tags"].push_back("extra"); break;
      }
    }
    d.expected_text = d.expected.dump();
    d.actual_text = d.actual.dump();
    return d;
  }();
  return docs;
}

void BM_ObjectParsed(benchmark::State& state) {
  const Documents& d = Docs();
  size_t lines = 0;
  for (auto _ : state) {
    vtr::Status st = vtr::compare::Object("case", d.expected, d.actual);
    benchmark::DoNotOptimize(st);
    // A failed comparison reports its differences in the message, so lines is newlines plus one,
    // and 0 when the documents match.
    lines = st.ok()
                ? 0
                : 1 + std::count(st.error().message().begin(), st.error().message().end(), '\n');
  }
  state.counters["bytes"] = static_cast<double>(d.expected_text.size());
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ObjectParsed);

void BM_ObjectWithParse(benchmark::State& state) {
  const Documents& d = Docs();
  for (auto _ : state) {
    json e = json::parse(d.expected_text);
    json a = json::parse(d.actual_text);
    vtr::Status st = vtr::compare::Object("case", e, a);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_ObjectWithParse);

}  // namespace

BENCHMARK_MAIN();

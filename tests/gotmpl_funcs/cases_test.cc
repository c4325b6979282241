// Tables of (template, data, expected output and error) for the function
// library. The expectations in testdata/ are what Go's templates with the
// Sprig library print for the same input ("m": "text" for text/template,
// the default, or "html"). Cases whose output is random give a regular
// expression ("out_re") instead of "out". A case that reads the clock states
// the instant it is pinned to ("now", RFC 3339); its expectation follows
// from that instant, and a case without one must not read the clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "gotmpl/funcs/sprig.h"
#include "gotmpl/template.h"
#include "support/pinned_clock.h"

namespace vtr::gotmpl::funcs {
namespace {

struct Case {
  std::string file;
  nlohmann::json spec;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.spec["t"]; }

std::vector<Case> LoadCases() {
  // The environment the env cases read.
  setenv("VTR_TEST_ENV", "val", 1);
  setenv("TZ", "UTC", 1);
  std::vector<Case> cases;
  std::filesystem::path dir = std::filesystem::path(VTR_SOURCE_DIR) / "tests/gotmpl_funcs/testdata";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    for (auto& spec : nlohmann::json::parse(in)) cases.push_back({file.stem().string(), spec});
  }
  return cases;
}

class SprigCasesTest : public ::testing::TestWithParam<Case> {};

TEST_P(SprigCasesTest, MatchesReference) {
  const nlohmann::json& spec = GetParam().spec;
  Options options;
  options.html = spec.value("m", "text") == "html";
  std::string name = spec.value("n", "");
  if (name.empty()) name = "t";
  nlohmann::json data = spec.contains("d") ? spec["d"] : nlohmann::json();
  testing_support::PinnedClock clock;
  if (spec.contains("now")) clock.Pin(spec["now"].get<std::string>());
  FuncMap funcs(&SprigFuncs());
  AddClockFuncs(&funcs, clock);
  std::string out;
  std::string err;
  auto t = Template::Parse(name, spec["t"].get<std::string>(), &funcs, options);
  if (!t.ok()) {
    err = t.error().message();
  } else {
    Status s = (*t)->Execute(data, &out);
    if (!s.ok()) err = s.error().message();
  }
  if (spec.contains("err_re")) {
    EXPECT_TRUE(std::regex_match(err, std::regex(spec["err_re"].get<std::string>())))
        << "error: " << err << "\ntemplate: " << spec["t"];
  } else {
    EXPECT_EQ(err, spec.value("err", "")) << "template: " << spec["t"];
  }
  if (spec.contains("out_re")) {
    EXPECT_TRUE(std::regex_match(out, std::regex(spec["out_re"].get<std::string>())))
        << "output: " << out << "\ntemplate: " << spec["t"];
  } else {
    EXPECT_EQ(out, spec.value("out", "")) << "template: " << spec["t"];
  }
  if (!spec.contains("now")) {
    EXPECT_FALSE(clock.was_read()) << "the case reads the clock: pin it with \"now\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Reference, SprigCasesTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.file + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace vtr::gotmpl::funcs

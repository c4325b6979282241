// Tables of (template, data, expected output and error) per area of the
// language. The expectations in testdata/ are what Go's text/template and
// html/template print for the same input, with the functions below standing
// in for a user function map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "gotmpl/template.h"

namespace vtr::gotmpl {
namespace {

using Args = std::span<const Value>;

Result<Value> Upper(Args a) {
  std::string s(a[0].str());
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Value::String(s);
}
Result<Value> Fail(Args a) { return Error(std::string(a[0].str())); }
// Gives a template a value typed int64, next to the plain integers that add returns through the
// default NumType.
Result<Value> Int64(Args a) { return Value::Int(a[0].int_value(), NumType::kInt64); }
Result<Value> List(Args a) { return Value::Slice(std::vector<Value>(a.begin(), a.end())); }
Result<Value> Strs(Args a) {
  return Value::Slice(std::vector<Value>(a.begin(), a.end()), ElemType::kString);
}
// Arguments pair up as key and value. A last key without a value is dropped, so three arguments
// give one entry, and a repeated key keeps its last value.
Result<Value> Dict(Args a) {
  Value::MapType m;
  for (size_t i = 0; i + 1 < a.size(); i += 2)
    m.insert_or_assign(std::string(a[i].str()), a[i + 1]);
  return Value::Map(std::move(m));
}
Result<Value> NilF(Args) { return Value::Nil(); }
Result<Value> Add(Args a) { return Value::Int(a[0].int_value() + a[1].int_value()); }

const FuncMap& TestFuncs() {
  // Built on first use and never deleted, so the pointer handed to Template::Parse stays valid
  // until the program exits.
  static const FuncMap* funcs = [] {
    using P = ParamType;
    auto* m = new FuncMap;
    // The last field is true for functions that take any number of arguments. Upper, Fail, Int64
    // and Add index their arguments without checking the count, so they rely on the parameter
    // lists here.
    m->Add({"upper", Upper, {P::kString}, false});
    m->Add({"fail", Fail, {P::kString}, false});
    m->Add({"int64", Int64, {P::kInt}, false});
    m->Add({"list", List, {P::kAny}, true});
    m->Add({"strs", Strs, {P::kString}, true});
    m->Add({"dict", Dict, {P::kAny}, true});
    m->Add({"nilf", NilF, {}, false});
    m->Add({"add", Add, {P::kInt, P::kInt}, false});
    return m;
  }();
  return *funcs;
}

struct Case {
  std::string file;
  nlohmann::json spec;
};

// gtest finds this by argument-dependent lookup and names the file and template of a failing case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.spec["t"]; }

std::vector<Case> LoadCases() {
  std::vector<Case> cases;
  std::filesystem::path dir = std::filesystem::path(VTR_SOURCE_DIR) / "tests/gotmpl/testdata";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the index in each test's name stable between
  // runs.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    nlohmann::json list = nlohmann::json::parse(in);
    for (auto& spec : list) cases.push_back({file.stem().string(), spec});
  }
  return cases;
}

class CasesTest : public ::testing::TestWithParam<Case> {};

// The keys "t", "err" and "out" have no default, so each case must carry them. "m", "n" and "d"
// are optional.
TEST_P(CasesTest, MatchesReference) {
  const nlohmann::json& spec = GetParam().spec;
  std::string mode = spec.value("m", "htmlb");
  Options options;
  // Any mode other than "htmlb" runs as plain text.
  options.html = mode == "htmlb";
  std::string name = spec.value("n", "");
  if (name.empty()) name = "t";
  nlohmann::json data = spec.contains("d") ? spec["d"] : nlohmann::json();
  std::string out;
  std::string err;
  auto t = Template::Parse(name, spec["t"].get<std::string>(), &TestFuncs(), options);
  if (!t.ok()) {
    err = t.error().message();
  } else {
    Status s = (*t)->Execute(data, &out);
    if (!s.ok()) err = s.error().message();
  }
  // Output is checked after a failure too: a parse error leaves it empty, while a failed execution
  // is held to whatever it had written by then.
  EXPECT_EQ(err, spec["err"].get<std::string>()) << "template: " << spec["t"];
  EXPECT_EQ(out, spec["out"].get<std::string>()) << "template: " << spec["t"];
}

INSTANTIATE_TEST_SUITE_P(Reference, CasesTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // gtest allows only letters, digits and underscores here, so the JSON
                           // file names must keep to them. The index runs across all files, which
                           // makes the names unique.
                           return info.param.file + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace vtr::gotmpl
